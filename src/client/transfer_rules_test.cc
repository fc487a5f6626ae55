/*
 * Drives both rules with made-up times, so that no test waits. Table cases replay their steps as
 * Moved calls and compare what Broken says with the expected verdict. The stall rule is asked
 * once, at the end, since asking changes nothing in it. The minimum-rate rule is asked all along,
 * because its Broken also moves the window on, and its answer depends on when it was asked before.
 */
#include "client/transfer_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin::client {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// One step of a transfer: at `at` (from the start), the total moved either way so far.
struct Step {
  seconds at;
  uint64_t total;
};

struct Case {
  std::string label;
  std::vector<Step> steps;
  seconds asked_at;
  bool broken;
};

// Steps and questions are offsets from here; a start away from zero would expose a rule that
// measured from the clock's epoch.
const TransferClock::time_point kStart{seconds(1000)};

TEST(StallRuleTest, BrokenOnlyByAWholeLimitWithoutAByteMoved) {
  // A byte at 50 s carries the limit to 110 s: 109 - 50 is 59, one short of 60. Totals of 0 equal
  // the count the rule starts with, so they leave the start as the last movement.
  const Case cases[] = {
      {"nothing yet, before the limit", {}, seconds(59), false},
      {"nothing at all, at the limit", {}, seconds(60), true},
      {"the same total told again is no movement",
       {{seconds(10), 0}, {seconds(50), 0}},
       seconds(60),
       true},
      {"a byte restarts the limit", {{seconds(50), 1}}, seconds(109), false},
      {"...which then runs out", {{seconds(50), 1}}, seconds(110), true},
      {"a trickle is never a stall",
       {{seconds(50), 1}, {seconds(100), 2}, {seconds(150), 3}},
       seconds(200),
       false},
  };
  for (const Case& c : cases) {
    StallRule rule(seconds(60), kStart);
    for (const Step& step : c.steps) rule.Moved(step.total, kStart + step.at);
    EXPECT_EQ(c.broken, rule.Broken(kStart + c.asked_at)) << c.label;
  }
}

TEST(StallRuleTest, APieceHandedOverCountsBeforeTheTotalShowsIt) {
  StallRule rule(seconds(60), kStart);
  rule.Touched(kStart + seconds(40));
  EXPECT_FALSE(rule.Broken(kStart + seconds(99)));
  EXPECT_TRUE(rule.Broken(kStart + seconds(100)));
}

TEST(StallRuleTest, SaysHowLongNothingMoved) {
  EXPECT_EQ("transfer stalled: no data moved for 60s", StallRule(seconds(60), kStart).Why());
  EXPECT_EQ("transfer stalled: no data moved for 250ms",
            StallRule(milliseconds(250), kStart).Why());
}

TEST(MinimumRateRuleTest, EachWindowMustMoveTheMinimum) {
  // The 5000 bytes of the first window become the base of the second: 5500 - 5000 is 500, under
  // 1024, while 6100 - 5000 is 1100 and enough.
  const Case cases[] = {
      {"inside the first window, nothing moved", {}, seconds(59), false},
      {"the first window ends empty", {}, seconds(60), true},
      {"one byte short", {{seconds(30), 1023}}, seconds(60), true},
      {"exactly the minimum", {{seconds(30), 1024}}, seconds(60), false},
      // A relay that answers with a length of 100,000 and sends a byte every 10 s.
      {"a byte every 10 s",
       {{seconds(10), 1}, {seconds(20), 2}, {seconds(30), 3}, {seconds(40), 4}, {seconds(50), 5}},
       seconds(60),
       true},
      {"the second window owes its own minimum",
       {{seconds(30), 5000}, {seconds(90), 5500}},
       seconds(120),
       true},
      {"every window fed",
       {{seconds(30), 5000}, {seconds(90), 6100}, {seconds(150), 7200}},
       seconds(180),
       false},
  };
  for (const Case& c : cases) {
    MinimumRateRule rule(1024, seconds(60), kStart);
    // Asked every 10 s, as the transport asks at least once a second.
    size_t next = 0;
    bool broken = false;
    // Stops at the first broken window: a true answer leaves the window where it is, so later
    // bytes could turn the next answer back to false.
    for (seconds t(0); t <= c.asked_at && !broken; t += seconds(10)) {
      // Steps due by t go in before the question, so a byte at the very end of a window counts for
      // it.
      while (next < c.steps.size() && c.steps[next].at <= t) {
        rule.Moved(c.steps[next].total, kStart + c.steps[next].at);
        ++next;
      }
      broken = rule.Broken(kStart + t);
    }
    EXPECT_EQ(c.broken, broken) << c.label;
  }
}

TEST(MinimumRateRuleTest, NoWindowOrNoMinimumIsNoRule) {
  MinimumRateRule no_window(1024, milliseconds(0), kStart);
  MinimumRateRule no_minimum(0, seconds(60), kStart);
  EXPECT_FALSE(no_window.Broken(kStart + seconds(3600)));
  EXPECT_FALSE(no_minimum.Broken(kStart + seconds(3600)));
}

TEST(MinimumRateRuleTest, SaysWhatWasTooSlow) {
  EXPECT_EQ("transfer too slow: fewer than 1024 bytes moved in 60s",
            MinimumRateRule(1024, seconds(60), kStart).Why());
}

}  // namespace
}  // namespace tavrin::client
