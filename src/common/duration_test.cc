/*
 * Runs ParseDuration over two tables, one of accepted texts with their nanosecond counts and one
 * of refused texts with their error messages. Both tables press on the edges of the 64-bit range
 * from either side, so a change to an overflow check in the parser should show up here. Each loop
 * prints the text of the failing case, since the rows have no names of their own.
 */
#include "common/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tavrin {
namespace {

using std::chrono::nanoseconds;

constexpr int64_t kSecond = 1000 * 1000 * 1000;
constexpr int64_t kMinute = 60 * kSecond;
// 3.6e12, beyond 32 bits; the arithmetic stays in range because kSecond is already an int64_t.
constexpr int64_t kHour = 60 * kMinute;

struct Valid {
  const char* text;
  int64_t nanoseconds;
};

// The longest rows land exactly on the limits: 2562047h47m16s is 9223372036 seconds, and the
// fraction supplies the last nine digits of 2^63 - 1, or of 2^63 when negative. ".5h" and "5.h"
// show that either side of the point may be missing, though not both.
TEST(ParseDurationTest, AcceptsTheGrammar) {
  const Valid cases[] = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"24h", 24 * kHour},
      {"90m", 90 * kMinute},
      {"1h30m", kHour + 30 * kMinute},
      {"0.5h", kHour / 2},
      {".5h", kHour / 2},
      {"5.h", 5 * kHour},
      {"1.5s", 1500 * 1000 * 1000},
      {"-1.5h", -(kHour + kHour / 2)},
      {"+90s", 90 * kSecond},
      {"0s", 0},
      {"000h", 0},
      {"1ns", 1},
      {"1us", 1000},
      {"1\xc2\xb5s", 1000},  // micro sign
      {"1\xce\xbcs", 1000},  // Greek small letter mu
      {"3ms", 3 * 1000 * 1000},
      {"1h1m1s1ms1us1ns", kHour + kMinute + kSecond + 1000 * 1000 + 1000 + 1},
      {"1.0000000000000000000000001s", kSecond},  // excess fraction digits only lose precision
      {"0.000000001s", 1},
      {"0.1ns", 0},
      {"9223372036854775807ns", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808ns", std::numeric_limits<int64_t>::min()},
      {"2562047h47m16.854775807s", std::numeric_limits<int64_t>::max()},
      {"-2562047h47m16.854775808s", std::numeric_limits<int64_t>::min()},
  };
  for (const Valid& c : cases) {
    Result<nanoseconds> parsed = ParseDuration(c.text);
    // Stops at the first refused text, because the next line reads the parsed value.
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(c.nanoseconds, parsed->count()) << c.text;
  }
}

// The message repeats the text as Quote writes it, so a line feed in the input appears there as a
// backslash and an n.
struct Invalid {
  const char* text;
  const char* message;
};

// The oversized numbers fail at different checks. "99999999999999999999ns" is refused while its
// digits are read; "9223372036854775808ns" is exactly 2^63, passes that step, and is refused at
// the end for want of a minus sign. In "1..5h" the first point ends the number with no fraction
// digits, and the second stands where a unit should be.
TEST(ParseDurationTest, RefusesWhatIsNotDurationText) {
  const Invalid cases[] = {
      {"", "invalid duration \"\""},
      {"-", "invalid duration \"-\""},
      {"+", "invalid duration \"+\""},
      {"00", "missing unit in duration \"00\""},
      {"5", "missing unit in duration \"5\""},
      {"1h5", "missing unit in duration \"1h5\""},
      {"h", "invalid duration \"h\""},
      {".h", "invalid duration \".h\""},
      {"-.5", "missing unit in duration \"-.5\""},
      {"1d", "unknown unit \"d\" in duration \"1d\""},
      {"1H", "unknown unit \"H\" in duration \"1H\""},
      {"1 h", "unknown unit \" h\" in duration \"1 h\""},
      {" 1h", "invalid duration \" 1h\""},
      {"1h ", "unknown unit \"h \" in duration \"1h \""},
      {"1hm", "unknown unit \"hm\" in duration \"1hm\""},
      {"--1h", "invalid duration \"--1h\""},
      {"1h-1m", "unknown unit \"h-\" in duration \"1h-1m\""},
      {"1..5h", "missing unit in duration \"1..5h\""},
      {"1\xc2s",
       "unknown unit \"\\xc2s\" in duration \"1\\xc2s\""},  // a broken sequence shows as bytes
      {"24h\n", "unknown unit \"h\\n\" in duration \"24h\\n\""},
      {"9223372036854775808ns", "invalid duration \"9223372036854775808ns\""},
      {"-9223372036854775809ns", "invalid duration \"-9223372036854775809ns\""},
      {"2562048h", "invalid duration \"2562048h\""},
      {"2562047h47m16.854775808s", "invalid duration \"2562047h47m16.854775808s\""},
      {"99999999999999999999ns", "invalid duration \"99999999999999999999ns\""},
      // Two halves that each fit but whose sum wraps an unsigned 64-bit counter.
      {"9223372036854775808ns9223372036854775808ns",
       "invalid duration \"9223372036854775808ns9223372036854775808ns\""},
  };
  for (const Invalid& c : cases) {
    Result<nanoseconds> parsed = ParseDuration(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text << " gave " << parsed->count();
    EXPECT_EQ(c.message, parsed.error()) << c.text;
  }
}

}  // namespace
}  // namespace tavrin
