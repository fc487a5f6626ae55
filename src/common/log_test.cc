/*
 * Checks the text of log entries through FormatLine and FormatJsonLine with a fixed time, so
 * neither the clock nor standard error plays a part.
 */
#include "common/log.h"

#include <gtest/gtest.h>

namespace tavrin::log {
namespace {

// tm_year counts from 1900 and tm_mon from 0, so this is 5 January 2026.
std::tm FixedTime() {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 3;
  t.tm_sec = 9;
  return t;
}

TEST(LogFormat, PrefixIsTwentyCharactersOfLocalTime) {
  const std::tm t = FixedTime();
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
  // Ten characters of date, eight of time and a space after each put the message at index 20.
  EXPECT_EQ(20u, FormatLine(t, "x").find('x'));
}

TEST(LogFormat, JsonIsOneObjectPerLineWithTheSameMessage) {
  std::tm t = FixedTime();
  // The offset is in seconds east of UTC: 3600 prints as +0100, and FormatJsonLine puts in the
  // colon.
  t.tm_gmtoff = 3600;
  t.tm_zone = "CET";
  struct Case {
    std::string_view message;
    std::string expected;
  } cases[] = {
      {"Stored new item: x (5 bytes)",
       R"j({"time":"2026-01-05T07:03:09+01:00","level":"info","msg":"Stored new item: x (5 bytes)"})j"
       "\n"},
      {"already ended\n",
       R"j({"time":"2026-01-05T07:03:09+01:00","level":"info","msg":"already ended"})j"
       "\n"},
      {"two\nlines \"quoted\" \x01",
       R"j({"time":"2026-01-05T07:03:09+01:00","level":"info","msg":"two\nlines \"quoted\" \u0001"})j"
       "\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, FormatJsonLine(t, "info", c.message)) << c.message;
  }
  // -34200 seconds, to check the sign and an offset that is not a whole hour.
  t.tm_gmtoff = -(9 * 3600 + 30 * 60);
  EXPECT_EQ(R"j({"time":"2026-01-05T07:03:09-09:30","level":"error","msg":""})j"
            "\n",
            FormatJsonLine(t, "error", ""));
}

}  // namespace
}  // namespace tavrin::log
