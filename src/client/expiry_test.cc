/*
 * Checks ParseExpiry through two tables, one of texts it turns into a count of seconds and one of
 * texts it refuses with an exact message.
 */
#include "client/expiry.h"

#include <gtest/gtest.h>

namespace tavrin::client {
namespace {

using std::chrono::seconds;

// A started second counts as a whole one: 1000000001us is 1000.000001 seconds and becomes 1001.
// The last row, 2562047h, is the most whole hours a signed 64-bit count of nanoseconds can hold.
TEST(ParseExpiry, RoundsPositiveDurationsUpToWholeSeconds) {
  const struct {
    std::string_view text;
    int64_t seconds;
  } cases[] = {
      {"10m", 600},
      {"1h", 3600},
      {"168h", 604800},
      {"1h30m", 5400},
      {"1ns", 1},
      {"999ms", 1},
      {"1s", 1},
      {"1.5s", 2},
      {"1000000001us", 1001},
      {"+90s", 90},
      {"2562047h", 2562047LL * 3600},
  };
  for (const auto& c : cases) {
    Result<seconds> parsed = ParseExpiry(c.text);
    // Ends the test before a failed result is dereferenced.
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(c.seconds, parsed->count()) << c.text;
  }
}

TEST(ParseExpiry, RefusesWhatIsNoPositiveDuration) {
  const struct {
    std::string_view text, error;
  } cases[] = {
      {"0", "the duration must be positive"},
      {"0s", "the duration must be positive"},
      {"-1h", "the duration must be positive"},
      {"", "invalid duration \"\""},
      {"10", "missing unit in duration \"10\""},
      {"1d", "unknown unit \"d\" in duration \"1d\""},
      {"9999999h", "invalid duration \"9999999h\""},
  };
  for (const auto& c : cases) {
    Result<seconds> parsed = ParseExpiry(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(c.error, parsed.error()) << c.text;
  }
}

}  // namespace
}  // namespace tavrin::client
