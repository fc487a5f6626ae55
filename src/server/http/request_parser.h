// Reads one request with Beast's HTTP/1 parser, keeping only what the relay looks at and
// collecting the body in a bounded buffer that the caller empties between reads, instead
// of in a message object.
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/expire_after.h"

namespace tavrin::server::http {

// The longest request target read. Common servers refuse longer ones too, and every reply
// built from a target (a redirect's Location and body) stays a small multiple of it.
inline constexpr size_t kTargetLimit = 8 * 1024;

// The parts of a request head the relay uses. One per connection, refilled by each
// RequestParser, so its strings keep their capacity from request to request.
struct RequestHead {
  std::string method;
  std::string target;
  int version = 11;     // 10 or 11
  int host_fields = 0;  // number of Host fields
  bool expect_continue = false;
  protocol::ExpireAfterFields expire_after;
  // Who sent the request, for the per-address limits and the refusal of uploads from
  // other sites. A field that comes more than once is joined with ", ".
  std::string host;
  std::string origin;
  std::string fetch_site;       // Sec-Fetch-Site
  std::string forwarded_for;    // X-Forwarded-For
  std::string forwarded_host;   // X-Forwarded-Host
  std::string forwarded_proto;  // X-Forwarded-Proto
};

// A parser for one request (Beast parsers are single-use). Body bytes are dropped unless
// CollectBodyIn names a buffer for them.
//
// A request whose Transfer-Encoding is anything but the single coding "chunked", or that
// carries one at all on HTTP/1.0, fails with http::error::bad_transfer_encoding once its
// head is read: its body's end could not be told, and reading on would take body bytes for
// the next request. One whose target is over kTargetLimit fails with http::error::bad_target
// and target_too_long().
class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  // head must outlive the parser; it is cleared here.
  explicit RequestParser(RequestHead* head);

  // From now on, body bytes are appended to out, which must outlive the parser, while it
  // holds less than capacity; the parser stops taking bytes (they wait in the read
  // buffer) until the caller has emptied it.
  void CollectBodyIn(std::string* out, size_t capacity) {
    body_ = out;
    body_capacity_ = capacity;
  }

  // Whether the request failed for a target over kTargetLimit.
  bool target_too_long() const { return target_too_long_; }
  // The body length the head announced (Content-Length), if it did.
  std::optional<uint64_t> announced_length() const;

  // Whether `buffered`, the bytes read so far of a head whose start line has not ended,
  // already shows a target over kTargetLimit: no line end where the longest start line
  // with a target at the limit would have one. Then the request fails as target_too_long()
  // without the rest of its line being read, whatever the read buffer may still grow to.
  bool StartLineTooLong(std::string_view buffered);

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target,
                       int version, error_code&) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field name, string_view, string_view value,
                     error_code&) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override;
  void on_finish_impl(error_code&) override {}

  void OnOtherField(string_view name, string_view value);
  void CountCodings(string_view list);

  RequestHead* head_;
  std::string* body_ = nullptr;
  size_t body_capacity_ = 0;
  // Every coding named by the request's Transfer-Encoding fields, in all of them together.
  int transfer_codings_ = 0;
  bool transfer_encoding_seen_ = false;
  bool only_chunked_ = true;  // no coding but "chunked" among them
  bool target_too_long_ = false;
};

}  // namespace tavrin::server::http
