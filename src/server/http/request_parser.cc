#include "server/http/request_parser.h"

#include <algorithm>
#include <boost/beast/core/string.hpp>

namespace tavrin::server::http {

namespace bhttp = boost::beast::http;

namespace {

// Calls visit with each element of a comma-separated field value, without the spaces and
// tabs around it; empty elements are skipped, as the list syntax allows.
template <typename Visit>
void ForEachListElement(boost::beast::string_view list, Visit visit) {
  constexpr boost::beast::string_view kBlank = " \t";
  while (!list.empty()) {
    size_t comma = list.find(',');
    boost::beast::string_view element = list.substr(0, comma);
    list = comma == boost::beast::string_view::npos ? boost::beast::string_view()
                                                    : list.substr(comma + 1);
    size_t first = element.find_first_not_of(kBlank);
    if (first == boost::beast::string_view::npos) continue;
    element = element.substr(first, element.find_last_not_of(kBlank) - first + 1);
    visit(element);
  }
}

}  // namespace

RequestParser::RequestParser(RequestHead* head) : head_(head) {
  head_->method.clear();
  head_->target.clear();
  head_->version = 11;
  head_->host_fields = 0;
  head_->expect_continue = false;
  head_->expire_after = {};
}

void RequestParser::on_request_impl(bhttp::verb, string_view method, string_view target,
                                    int version, error_code& ec) {
  if (target.size() > kTargetLimit) {
    target_too_long_ = true;
    ec = bhttp::error::bad_target;
    return;
  }
  head_->method.assign(method.data(), method.size());
  head_->target.assign(target.data(), target.size());
  head_->version = version;
}

void RequestParser::on_field_impl(bhttp::field name, string_view name_text, string_view value,
                                  error_code&) {
  if (name == bhttp::field::host) ++head_->host_fields;
  if (name == bhttp::field::unknown &&
      boost::beast::iequals(name_text, protocol::kExpireAfterHeader)) {
    head_->expire_after.Add(std::string_view(value.data(), value.size()));
  }
  if (name == bhttp::field::transfer_encoding) CountCodings(value);
  if (name == bhttp::field::expect && boost::beast::iequals(value, "100-continue")) {
    head_->expect_continue = true;
  }
}

void RequestParser::CountCodings(string_view list) {
  transfer_encoding_seen_ = true;
  ForEachListElement(list, [this](string_view coding) {
    ++transfer_codings_;
    if (!boost::beast::iequals(coding, "chunked")) only_chunked_ = false;
  });
}

void RequestParser::on_header_impl(error_code& ec) {
  if (!transfer_encoding_seen_) return;
  if (head_->version < 11 || transfer_codings_ != 1 || !only_chunked_) {
    ec = bhttp::error::bad_transfer_encoding;
  }
}

std::size_t RequestParser::on_body_impl(string_view body, error_code&) {
  if (body_ == nullptr) return body.size();
  size_t room = body_capacity_ > body_->size() ? body_capacity_ - body_->size() : 0;
  size_t taken = std::min(room, body.size());
  body_->append(body.data(), taken);
  return taken;
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) {
  return on_body_impl(body, ec);
}

}  // namespace tavrin::server::http
