/*
 * Runs tables of field values through the parser, the repeated-field rule and the nanosecond
 * conversion, then sends written header lines back through the parser. The cases gather at the
 * edges: the largest count, zero, and text that is only partly digits.
 */
#include "protocol/expire_after.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin::protocol {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(ParseExpireAfterTest, WholePositiveSecondsOnly) {
  // Far more digits than the count can hold. Alone it saturates; with an "x" at the end it must
  // still be refused, which shows that the parser reads on after saturating.
  const std::string huge(400, '9');
  // The values are strings with their own length, so the case with a zero byte after the "1"
  // reaches the parser whole.
  const std::pair<std::string, std::optional<seconds>> cases[] = {
      {"1", seconds(1)},
      {"60", seconds(60)},
      {"0060", seconds(60)},
      {"604800", seconds(604800)},
      {"9223372036854775807", seconds::max()},
      {"9223372036854775808", seconds::max()},  // one past the type: longer than any retention
      {huge, seconds::max()},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"000", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"1 0", std::nullopt},
      {" 10", std::nullopt},
      {"10\t", std::nullopt},
      {"10s", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"١٢", std::nullopt},  // digits of another script
      {huge + "x", std::nullopt},
      {std::string("1\0", 2), std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(expected, ParseExpireAfter(value)) << '"' << value << '"';
  }
}

TEST(ExpireAfterFieldsTest, RepeatedFieldsCountOnlyWhenTheyAgree) {
  struct Case {
    std::vector<std::string> fields;
    std::optional<seconds> requested;
  };
  // Disagreement is tried in both orders, and it is final: in 31, 30, 30 the last two agree with
  // each other but not with the first, so nothing is requested.
  const Case cases[] = {
      {{}, std::nullopt},
      {{"30"}, seconds(30)},
      {{"bad"}, std::nullopt},
      {{"30", "30"}, seconds(30)},
      {{"30", "030"}, seconds(30)},  // the same count, written differently
      {{"30", "31"}, std::nullopt},
      {{"30", "bad"}, std::nullopt},
      {{"bad", "30"}, std::nullopt},
      {{"30", "30", "31"}, std::nullopt},
      {{"31", "30", "30"}, std::nullopt},
  };
  for (const Case& c : cases) {
    // A new object for each case, since one disagreement lasts for the life of the object.
    ExpireAfterFields fields;
    for (const std::string& value : c.fields) fields.Add(value);
    EXPECT_EQ(c.requested, fields.requested()) << ::testing::PrintToString(c.fields);
  }
}

TEST(LifetimeOfTest, NothingAskedOrBeyondNanosecondsLeavesTheRetention) {
  EXPECT_EQ(nanoseconds::max(), LifetimeOf(std::nullopt));
  EXPECT_EQ(nanoseconds::max(), LifetimeOf(seconds::max()));
  // 9.3 billion seconds are 9.3e18 nanoseconds, over the 64-bit limit of about 9.22e18; the 9.2
  // billion below still fit and convert exactly.
  EXPECT_EQ(nanoseconds::max(), LifetimeOf(seconds(9'300'000'000)));  // ~295 years
  EXPECT_EQ(nanoseconds(seconds(90)), LifetimeOf(seconds(90)));
  EXPECT_EQ(nanoseconds(seconds(9'200'000'000)), LifetimeOf(seconds(9'200'000'000)));
}

// What a client writes, a relay reads back as the same count: the two ends of the header.
TEST(ExpireAfterLineTest, TheRelayReadsBackWhatTheClientWrites) {
  for (seconds after : {seconds(1), seconds(600), seconds(604800), seconds::max()}) {
    const std::string line = ExpireAfterLine(after);
    const std::string prefix = std::string(kExpireAfterHeader) + ": ";
    // An assertion that stops the test, because the substr below relies on the prefix being there.
    ASSERT_TRUE(line.starts_with(prefix)) << line;
    EXPECT_EQ(after, ParseExpireAfter(std::string_view(line).substr(prefix.size()))) << line;
  }
}

}  // namespace
}  // namespace tavrin::protocol
