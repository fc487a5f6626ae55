/*
 * Gathers a request from the callbacks of Beast's parser: the constructor resets the caller's
 * head, the request and field callbacks fill it, and the body callbacks append to a buffer up to
 * its capacity.
 */
#include "server/request_parser.h"

#include <algorithm>
#include <boost/beast/core/string.hpp>

namespace tavrin::server {

namespace http = boost::beast::http;

RequestParser::RequestParser(RequestHead* head) : head_(head) {
  head_->method.clear();
  head_->target.clear();
  head_->version = 11;
  head_->host_fields = 0;
  head_->expect_continue = false;
}

void RequestParser::on_request_impl(http::verb, string_view method, string_view target, int version,
                                    error_code&) {
  head_->method.assign(method.data(), method.size());
  head_->target.assign(target.data(), target.size());
  head_->version = version;
}

void RequestParser::on_field_impl(http::field name, string_view, string_view value, error_code&) {
  if (name == http::field::host) ++head_->host_fields;
  if (name == http::field::expect && boost::beast::iequals(value, "100-continue")) {
    head_->expect_continue = true;
  }
}

std::size_t RequestParser::on_body_impl(string_view body, error_code&) {
  // Without a buffer the whole piece is reported as consumed and dropped.
  if (body_ == nullptr) return body.size();
  // Stays 0 at or over capacity, where the unsigned subtraction would wrap; with capacity 10 and 8
  // bytes held, 5 more yield 2 taken.
  size_t room = body_capacity_ > body_->size() ? body_capacity_ - body_->size() : 0;
  size_t taken = std::min(room, body.size());
  body_->append(body.data(), taken);
  return taken;
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) {
  return on_body_impl(body, ec);
}

}  // namespace tavrin::server
