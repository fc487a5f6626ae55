/*
 * Plays replies to ReplyHeadParser one header line at a time, as a transport would, and compares
 * the collected head with the expected one. The two tables cover the status line and the length
 * rules, and feed the blank line that ends the head before they look at the result. The other two
 * tests take one parser through an interim head and on to the final one.
 */
#include "client/reply_head.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <iterator>

namespace tavrin::client {
namespace {

ReplyHeadParser FeedAll(std::initializer_list<std::string_view> lines) {
  ReplyHeadParser parser;
  for (std::string_view line : lines) parser.Feed(line);
  return parser;
}

// A missing reason leaves just the code, and "404 " loses its trailing space, while the two spaces
// inside "Fine  by me" stay.
TEST(ReplyHeadParserTest, StatusTextIsCodeAndReasonAsReceived) {
  const struct {
    std::string_view line;
    int status;
    std::string_view text;
  } cases[] = {
      {"HTTP/1.1 413 Request Entity Too Large\r\n", 413, "413 Request Entity Too Large"},
      {"HTTP/1.1 200 OK\r\n", 200, "200 OK"},
      {"HTTP/1.0 405 Method Not Allowed\r\n", 405, "405 Method Not Allowed"},
      {"HTTP/1.1 200 Fine  by me\r\n", 200, "200 Fine  by me"},
      {"HTTP/1.1 299\r\n", 299, "299"},
      {"HTTP/1.1 404 \r\n", 404, "404"},
  };
  for (const auto& c : cases) {
    ReplyHeadParser parser = FeedAll({c.line, "\r\n"});
    EXPECT_TRUE(parser.complete()) << c.line;
    EXPECT_EQ(c.status, parser.head().status) << c.line;
    EXPECT_EQ(c.text, parser.head().status_text) << c.line;
  }
  // The code "abc" is no number, so even the blank line must not complete the head.
  EXPECT_FALSE(FeedAll({"HTTP/1.1 abc Odd\r\n", "\r\n"}).complete());
}

TEST(ReplyHeadParserTest, SkipsInterimRepliesAndCompletesOnlyAfterTheFinalHead) {
  ReplyHeadParser parser;
  parser.Feed("HTTP/1.1 100 Continue\r\n");
  parser.Feed("\r\n");
  EXPECT_FALSE(parser.complete());
  parser.Feed("HTTP/1.1 200 OK\r\n");
  parser.Feed("Content-Length: 36\r\n");
  EXPECT_FALSE(parser.complete());
  parser.Feed("\r\n");
  ASSERT_TRUE(parser.complete());
  EXPECT_EQ(200, parser.head().status);
  EXPECT_EQ(36, parser.head().content_length);
  parser.Feed("HTTP/1.1 500 Trailer noise\r\n");  // nothing after the head changes it
  EXPECT_EQ(200, parser.head().status);
}

TEST(ReplyHeadParserTest, LengthCountsOnlyWhenTheBodyArrivesAsAnnounced) {
  // Chunked and gzip come both before and after the length, since the header that voids it may
  // arrive on either side. "12x" must give -1, not the 12 it starts with, and "identity" codes
  // nothing, so its 10 stands.
  const struct {
    std::initializer_list<std::string_view> headers;
    int64_t length;
  } cases[] = {
      {{"Content-Length: 1234\r\n"}, 1234},
      {{"content-length:0\r\n"}, 0},
      {{}, -1},
      {{"Content-Length: 12x\r\n"}, -1},
      {{"Content-Length: 10\r\n", "Transfer-Encoding: chunked\r\n"}, -1},
      {{"Transfer-Encoding: chunked\r\n", "Content-Length: 10\r\n"}, -1},
      {{"Content-Encoding: gzip\r\n", "Content-Length: 10\r\n"}, -1},
      {{"Content-Length: 10\r\n", "Content-Encoding: gzip\r\n"}, -1},
      {{"Content-Encoding: identity\r\n", "Content-Length: 10\r\n"}, 10},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    ReplyHeadParser parser;
    parser.Feed("HTTP/1.1 200 OK\r\n");
    for (std::string_view header : c.headers) parser.Feed(header);
    parser.Feed("\r\n");
    EXPECT_EQ(c.length, parser.head().content_length) << "case " << i;
  }
}

TEST(ReplyHeadParserTest, KeepsTheFirstLocationAndForgetsInterimHeaders) {
  // The 103 head has its own Location, which would win as the first one if it were kept.
  // "LOCATION:  /upload " must match whatever its case and come out trimmed.
  ReplyHeadParser parser = FeedAll({"HTTP/1.1 103 Early Hints\r\n", "Location: /early\r\n", "\r\n",
                                    "HTTP/1.1 301 Moved Permanently\r\n", "LOCATION:  /upload \r\n",
                                    "Location: /other\r\n", "\r\n"});
  ASSERT_TRUE(parser.complete());
  EXPECT_EQ(301, parser.head().status);
  EXPECT_EQ("/upload", parser.head().location);
}

}  // namespace
}  // namespace tavrin::client
