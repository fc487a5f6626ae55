#include "server/http/request_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrin::server::http {
namespace {

// A target too long shows before its line ends, so it is refused without buffering the rest.
TEST(RequestParserTest, AnOverlongStartLineShowsBeforeItEnds) {
  const std::string at_limit = "GET /" + std::string(kTargetLimit - 1, 'a') + " HTTP/1.1\r\n";
  const std::string endless = "GET /" + std::string(4 * kTargetLimit, 'a');
  const struct {
    const char* what;
    std::string buffered;
    bool too_long;
  } cases[] = {
      {"a short line still arriving", "GET /abc", false},
      {"a target at the limit, ended", at_limit + std::string(kTargetLimit, 'h'), false},
      {"no line end past the longest start line", endless, true},
      {"a line end far out only", endless + "\r\n", true},
  };
  for (const auto& c : cases) {
    RequestHead head;
    RequestParser parser(&head);
    EXPECT_EQ(c.too_long, parser.StartLineTooLong(c.buffered)) << c.what;
    EXPECT_EQ(c.too_long, parser.target_too_long()) << c.what;
  }
}

}  // namespace
}  // namespace tavrin::server::http
