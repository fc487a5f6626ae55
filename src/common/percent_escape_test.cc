/*
 * Runs PercentDecode over well-formed and broken escapes.
 */
#include "common/percent_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tavrin {
namespace {

TEST(PercentDecodeTest, DecodesEscapesAndRefusesBrokenOnes) {
  const std::pair<const char*, const char*> good[] = {
      {"", ""},      {"abc", "abc"}, {"a%2Fb", "a/b"}, {"a%2fb", "a/b"},       {"%2e%2E", ".."},
      {"%5c", "\\"}, {"a+b", "a+b"}, {"%25", "%"},     {"%c3%A9", "\xc3\xa9"},
  };
  for (const auto& [in, out] : good) {
    // Old content, to show that decoding replaces it instead of appending.
    std::string decoded = "stale";
    ASSERT_TRUE(PercentDecode(in, &decoded)) << in;
    EXPECT_EQ(out, decoded) << in;
  }
  std::string decoded;
  ASSERT_TRUE(PercentDecode("x%00y", &decoded));
  // Kept out of the table because a const char* would end at the decoded zero byte; the explicit
  // length 3 keeps it.
  EXPECT_EQ(std::string("x\0y", 3), decoded);
  for (const char* bad : {"%", "%2", "a%g0", "%%", "%2%2F", "%-1"}) {
    EXPECT_FALSE(PercentDecode(bad, &decoded)) << bad;
  }
}

}  // namespace
}  // namespace tavrin
