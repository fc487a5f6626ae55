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

// Appends a field's value to the values of its earlier fields, as one list.
void Join(std::string* list, boost::beast::string_view value) {
  if (!list->empty()) list->append(", ");
  list->append(value.data(), value.size());
}

// The head's strings are reused from request to request; one grown large by a single
// request is given back rather than kept for the connection's life.
void Reset(std::string* field) {
  constexpr size_t kKeptCapacity = 1024;
  if (field->capacity() > kKeptCapacity) {
    std::string().swap(*field);
  } else {
    field->clear();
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
  for (std::string* field :
       {&head_->host, &head_->origin, &head_->fetch_site, &head_->forwarded_for,
        &head_->forwarded_host, &head_->forwarded_proto}) {
    Reset(field);
  }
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

bool RequestParser::StartLineTooLong(std::string_view buffered) {
  // A method, a target at the limit, the version and the blanks and line end between them.
  constexpr size_t kLongestStartLine = kTargetLimit + 256;
  if (!head_->method.empty() || buffered.size() <= kLongestStartLine) return false;
  if (buffered.substr(0, kLongestStartLine).find('\n') != std::string_view::npos) return false;
  target_too_long_ = true;
  return true;
}

void RequestParser::on_field_impl(bhttp::field name, string_view name_text, string_view value,
                                  error_code&) {
  if (name == bhttp::field::host) {
    ++head_->host_fields;
    Join(&head_->host, value);
  }
  if (name == bhttp::field::origin) Join(&head_->origin, value);
  if (name == bhttp::field::sec_fetch_site) Join(&head_->fetch_site, value);
  if (name == bhttp::field::unknown) OnOtherField(name_text, value);
  if (name == bhttp::field::transfer_encoding) CountCodings(value);
  if (name == bhttp::field::expect && boost::beast::iequals(value, "100-continue")) {
    head_->expect_continue = true;
  }
}

void RequestParser::OnOtherField(string_view name, string_view value) {
  if (boost::beast::iequals(name, protocol::kExpireAfterHeader)) {
    head_->expire_after.Add(std::string_view(value.data(), value.size()));
  } else if (boost::beast::iequals(name, "X-Forwarded-For")) {
    Join(&head_->forwarded_for, value);
  } else if (boost::beast::iequals(name, "X-Forwarded-Host")) {
    Join(&head_->forwarded_host, value);
  } else if (boost::beast::iequals(name, "X-Forwarded-Proto")) {
    Join(&head_->forwarded_proto, value);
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

// g++ 12 takes boost::none's storage for maybe uninitialized once content_length is
// inlined here (a false positive of that compiler).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
std::optional<uint64_t> RequestParser::announced_length() const {
  if (boost::optional<uint64_t> length = content_length()) return *length;
  return std::nullopt;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace tavrin::server::http
