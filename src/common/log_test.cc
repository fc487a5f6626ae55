#include "common/log.h"

#include <gtest/gtest.h>

namespace tavrin::log {
namespace {

TEST(LogFormat, PrefixIsTwentyCharactersOfLocalTime) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 3;
  t.tm_sec = 9;
  struct Case {
    std::string_view message;
    std::string expected;
  } cases[] = {
      {"Stored new item", "2026/01/05 07:03:09 Stored new item\n"},
      {"already ended\n", "2026/01/05 07:03:09 already ended\n"},
      {"", "2026/01/05 07:03:09 \n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, FormatLine(t, c.message)) << c.message;
  }
  EXPECT_EQ(20u, FormatLine(t, "x").find('x'));
}

}  // namespace
}  // namespace tavrin::log
