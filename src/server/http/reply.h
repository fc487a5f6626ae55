// The head of every reply the relay sends, written by hand: a fixed, small set of headers
// that is cheaper to format than to build as a header container per request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin::server::http {

enum class ContentType { kNone, kPlainText, kHtml };

struct ReplyHead {
  int status = 200;
  int version = 11;  // the request's: 10 for HTTP/1.0, 11 for HTTP/1.1
  // "Connection: close" when true; an HTTP/1.0 reply on a kept connection says
  // "Connection: keep-alive" instead.
  bool close = false;
  ContentType type = ContentType::kPlainText;
  std::string_view location = {};  // "Location" when not empty
  std::string_view extra = {};     // further header lines, each ending in CR LF
  uint64_t content_length = 0;
};

// Replaces out with the status line and header block, blank line included.
void FormatReplyHead(const ReplyHead& head, std::string* out);

// The interim reply that lets a client waiting on "Expect: 100-continue" send its body.
inline constexpr std::string_view kContinueReply = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace tavrin::server::http
