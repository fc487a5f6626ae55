/*
 * Plays whole connections through a Watchdog with computed times, so limits of up to two minutes
 * are checked without any waiting. A table of phases and transfers checks when Expired turns true,
 * NextCheck is compared with deadlines worked out by hand, and every pair of phases is tried to
 * show that one WakeAt time still comes early enough after a change of phase.
 */
#include "server/http/watchdog.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavrin::server::http {
namespace {

using namespace std::chrono_literals;
using Phase = Watchdog::Phase;
using Clock = Watchdog::Clock;

// The four durations all differ, so a cut-off at the wrong second shows which limit was applied.
constexpr TimeLimits kLimits{
    .header = 30s, .idle = 120s, .window = 60s, .min_bytes = 1024, .write = 20s};

// A step of a connection's life: at `at` seconds after the start, bytes moved (when
// `bytes` is set) and then the watchdog asked whether the limit has passed.
struct Step {
  double at;
  uint64_t bytes;
  bool expired;
};

struct Scenario {
  const char* name;
  Phase phase;
  std::vector<Step> steps;
};

TEST(WatchdogTest, CutsOffEachPhaseAtItsLimitOnly) {
  const Scenario scenarios[] = {
      {"idle until the limit", Phase::kIdle, {{119.9, 0, false}, {120, 0, true}}},
      {"head until the limit", Phase::kHead, {{29.9, 0, false}, {30, 0, true}}},
      {"bytes do not extend the head", Phase::kHead, {{10, 5000, false}, {30, 5000, true}}},
      {"a body at the minimum rate",
       Phase::kBody,
       {{30, 1024, false}, {60, 0, false}, {100, 1024, false}, {120, 0, false}}},
      {"a body that slows down",
       Phase::kBody,
       {{59, 4096, false}, {60, 0, false}, {119, 1023, false}, {120, 0, true}}},
      {"a body that never starts", Phase::kBody, {{59.9, 0, false}, {60, 0, true}}},
      {"a write that stalls", Phase::kWrite, {{5, 4096, false}, {24.9, 0, false}, {25, 0, true}}},
      {"a write that trickles",
       Phase::kWrite,
       {{15, 300, false}, {30, 300, false}, {45, 300, false}, {60, 0, true}}},
      {"the relay's own work", Phase::kWorking, {{1e6, 0, false}}},
  };
  const Clock::time_point start = Clock::now();
  for (const Scenario& s : scenarios) {
    Watchdog watchdog(kLimits);
    watchdog.Enter(s.phase, start);
    for (const Step& step : s.steps) {
      const auto now = start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(step.at));
      // Runs on every step, even with 0 bytes, so an empty transfer must not count as progress: in
      // "a write that stalls" the bytes at 5 s set the limit to 25 s, and the empty step at 24.9 s
      // must not push it back. In "a write that trickles" no gap exceeds 15 s, but 900 bytes by 60
      // s miss the 1024 of the window.
      watchdog.Moved(step.bytes, now);
      EXPECT_EQ(step.expired, watchdog.Expired(now)) << s.name << " at " << step.at << " s";
    }
  }
}

TEST(WatchdogTest, NextCheckIsTheEarliestLimitOfThePhase) {
  const Clock::time_point start = Clock::now();
  Watchdog watchdog(kLimits);
  EXPECT_EQ(Clock::time_point::max(), watchdog.NextCheck());
  watchdog.Enter(Phase::kIdle, start);
  EXPECT_EQ(start + 120s, watchdog.NextCheck());
  watchdog.Enter(Phase::kHead, start + 1s);
  EXPECT_EQ(start + 31s, watchdog.NextCheck());
  watchdog.Enter(Phase::kBody, start + 2s);
  EXPECT_EQ(start + 62s, watchdog.NextCheck());
  watchdog.Enter(Phase::kWrite, start + 3s);
  EXPECT_EQ(start + 23s, watchdog.NextCheck());
  watchdog.Moved(1, start + 50s);
  // Progress at 50 s puts the write limit at 70 s, while the window that began at 3 s still ends
  // at 63 s.
  EXPECT_EQ(start + 63s, watchdog.NextCheck());  // the window ends before the write limit
  watchdog.Enter(Phase::kWorking, start + 4s);
  EXPECT_EQ(Clock::time_point::max(), watchdog.NextCheck());
}

// The timer is armed once and never moved: it must wake no later than the limit of any
// phase entered after it was armed, whatever the phase it was armed in.
TEST(WatchdogTest, ATimerArmedOnceWakesBeforeAnyLaterPhaseEnds) {
  const Phase phases[] = {Phase::kIdle, Phase::kHead, Phase::kBody, Phase::kWrite, Phase::kWorking};
  const Clock::time_point start = Clock::now();
  for (Phase armed_in : phases) {
    for (Phase later : phases) {
      // 19 s and 20 s lie on either side of the shortest limit, and 200 s is past them all. The
      // tightest case is a write entered after 0 s, whose limit falls at 20 s, the latest wake
      // time allowed.
      for (auto delay : {0s, 1s, 19s, 20s, 200s}) {
        Watchdog watchdog(kLimits);
        watchdog.Enter(armed_in, start);
        const Clock::time_point wake = watchdog.WakeAt(start);
        EXPECT_LE(wake, watchdog.NextCheck());
        EXPECT_LE(wake, start + 20s) << "the shortest limit";
        watchdog.Enter(later, start + delay);
        EXPECT_LE(wake, watchdog.NextCheck())
            << static_cast<int>(armed_in) << " then " << static_cast<int>(later) << " after "
            << delay.count() << " s";
      }
    }
  }
}

}  // namespace
}  // namespace tavrin::server::http
