/*
 * Pins the exact output of FormatReplyHead, header order included, for four different heads. Since
 * the date follows the clock, WithoutDate checks its shape and puts a placeholder in its place, so
 * that each test case can compare the whole text.
 */
#include "server/http/reply.h"

#include <gtest/gtest.h>

namespace tavrin::server::http {
namespace {

// The reply with its Date value replaced by "<date>", after checking the date's form.
std::string WithoutDate(const ReplyHead& head) {
  // Starts non-empty to show that the formatter replaces its output: a leftover "stale" would
  // precede the status line and fail each comparison.
  std::string out = "stale";
  FormatReplyHead(head, &out);
  size_t start = out.find("Date: ");
  EXPECT_NE(std::string::npos, start) << out;
  // Skips the six characters of "Date: ", leaving start at the value.
  start += 6;
  size_t end = out.find("\r\n", start);
  std::string date = out.substr(start, end - start);
  EXPECT_EQ(29u, date.size()) << date;  // "Tue, 15 Dec 2026 06:05:02 GMT"
  EXPECT_TRUE(date.ends_with(" GMT")) << date;
  return out.replace(start, end - start, "<date>");
}

TEST(FormatReplyHeadTest, WritesTheFixedHeaderSets) {
  // Version and close keep their defaults, so no Connection line is expected.
  ReplyHead error{.status = 404, .content_length = 32};
  EXPECT_EQ(
      "HTTP/1.1 404 Not Found\r\nCache-Control: no-store\r\nContent-Length: 32\r\n"
      "Content-Type: text/plain; charset=utf-8\r\nDate: <date>\r\n"
      "Referrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\n\r\n",
      WithoutDate(error));

  ReplyHead too_large{.status = 413, .close = true, .content_length = 15};
  EXPECT_EQ(
      "HTTP/1.1 413 Request Entity Too Large\r\nCache-Control: no-store\r\nConnection: "
      "close\r\nContent-Length: 15\r\n"
      "Content-Type: text/plain; charset=utf-8\r\nDate: <date>\r\n"
      "Referrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\n\r\n",
      WithoutDate(too_large));

  // HTTP/1.0 without close must state keep-alive, and Location comes right after Date.
  ReplyHead redirect{.status = 301,
                     .version = 10,
                     .type = ContentType::kHtml,
                     .location = "/download/",
                     .content_length = 44};
  EXPECT_EQ(
      "HTTP/1.0 301 Moved Permanently\r\nCache-Control: no-store\r\nConnection: "
      "keep-alive\r\nContent-Length: 44\r\n"
      "Content-Type: text/html; charset=utf-8\r\nDate: <date>\r\nLocation: /download/\r\n"
      "Referrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\n\r\n",
      WithoutDate(redirect));

  // kNone leaves out Content-Type, but Content-Length: 0 is still written, telling the client on a
  // kept connection that no body follows.
  ReplyHead bare{.status = 301, .type = ContentType::kNone, .location = "/upload?a=b"};
  EXPECT_EQ(
      "HTTP/1.1 301 Moved Permanently\r\nCache-Control: no-store\r\nContent-Length: 0\r\nDate: "
      "<date>\r\n"
      "Location: /upload?a=b\r\nReferrer-Policy: no-referrer\r\n"
      "X-Content-Type-Options: nosniff\r\n\r\n",
      WithoutDate(bare));
}

}  // namespace
}  // namespace tavrin::server::http
