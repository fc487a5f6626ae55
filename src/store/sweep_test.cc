#include "store/sweep.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::store {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Records what the task does, in order, and reports the given names as removed, or as
// failed with the given reason.
class RecordingStore final : public Sweepable {
 public:
  boost::asio::awaitable<void> SweepExpired(std::chrono::nanoseconds ttl,
                                            std::chrono::system_clock::time_point now,
                                            const SweepReport& report) override {
    // events must be set before the first sweep, as it is dereferenced unchecked.
    events->push_back("sweep ttl=" + std::to_string(ttl.count()) +
                      " now=" + std::to_string(now.time_since_epoch().count()));
    for (const auto& [name, failure] : names) {
      report(name, failure.empty() ? Status() : Status::Error(failure));
    }
    co_return;
  }

  std::vector<std::string>* events = nullptr;
  std::vector<std::pair<std::string, std::string>> names;  // name, why it stayed
};

TEST(SweepTest, SweepsAtOnceThenAfterEverySleepAndStopsWhenTold) {
  std::vector<std::string> events;
  RecordingStore store;
  store.events = &events;
  int sleeps_left = 2;
  auto sleep = [&](std::chrono::nanoseconds period) {
    events.push_back("sleep " + std::to_string(period.count()));
    // Counts 2, 1, 0: the first two sleeps return true and the third false, which makes three
    // sweeps and three sleeps.
    return sleeps_left-- > 0;
  };
  auto clock = [] { return std::chrono::system_clock::time_point(1234ns); };
  RunSweeps(store, 5s, kSweepPeriod, sleep, clock);
  EXPECT_EQ(3600000000000, kSweepPeriod.count());
  EXPECT_THAT(events, ElementsAre("sweep ttl=5000000000 now=1234", "sleep 3600000000000",
                                  "sweep ttl=5000000000 now=1234", "sleep 3600000000000",
                                  "sweep ttl=5000000000 now=1234", "sleep 3600000000000"));
}

// A removal is logged only once it happened; one that failed says so and why.
TEST(SweepTest, LogsEachRemovalAsItWent) {
  std::vector<std::string> events;
  RecordingStore store;
  store.events = &events;
  store.names = {{"a", ""},
                 {"0f8e4c2a-1b3d-4e5f-8a9b-0c1d2e3f4a5b", ""},
                 {"1f8e4c2a-1b3d-4e5f-8a9b-0c1d2e3f4a5b", "read-only file system"}};
  ::testing::internal::CaptureStderr();
  // The age and the clock do not matter here: the store reports its names whatever they are.
  cleanupExpiredFiles(store, 1h, [] { return std::chrono::system_clock::now(); });
  std::string log = ::testing::internal::GetCapturedStderr();
  // The leading space shows that the logger puts something before the message; the newline pins
  // the end of the name.
  EXPECT_THAT(log, HasSubstr(" Expired and removed: a\n"));
  EXPECT_THAT(log, HasSubstr(" Expired and removed: 0f8e4c2a-1b3d-4e5f-8a9b-0c1d2e3f4a5b\n"));
  EXPECT_THAT(log, HasSubstr(" Expired but not removed: 1f8e4c2a-1b3d-4e5f-8a9b-0c1d2e3f4a5b: "
                             "read-only file system\n"));
  // The failed entry must not be logged as removed as well.
  EXPECT_THAT(log, Not(HasSubstr("Expired and removed: 1f8e")));
  // One line for each of the three names and nothing more.
  EXPECT_EQ(3, std::count(log.begin(), log.end(), '\n'));
}

// Counts the sweeps, which come from the sweep thread.
class CountingStore final : public Sweepable {
 public:
  boost::asio::awaitable<void> SweepExpired(std::chrono::nanoseconds,
                                            std::chrono::system_clock::time_point,
                                            const SweepReport&) override {
    ++sweeps;
    co_return;
  }

  // Atomic because the test below polls it while the sweep thread is still counting.
  std::atomic<int> sweeps = 0;
};

TEST(SweepThreadTest, SweepsAtStartAndDestroyingItEndsTheHourlySleep) {
  CountingStore store;
  { SweepThread sweeps(store, 1h); }  // would wait out the hour if the sleep went on
  // Exactly one even if the stop request comes before the thread has begun, because the loop
  // sweeps before it first sleeps. The join has ended the thread by now, so the count is final.
  EXPECT_EQ(1, store.sweeps);
}

TEST(SweepThreadTest, SweepsEachPeriodUntilDestroyed) {
  CountingStore store;
  {
    SweepThread sweeps(store, 1h, 1ms);
    // Gives up after 10000 waits of at least 1 ms, so a thread that stops sweeping fails the check
    // below instead of hanging the test.
    for (int i = 0; i < 10000 && store.sweeps < 3; ++i) {
      std::this_thread::sleep_for(1ms);
    }
  }
  // Not an exact count: more sweeps may run between the last poll and the join.
  EXPECT_GE(store.sweeps, 3);
}

}  // namespace
}  // namespace tavrin::store
