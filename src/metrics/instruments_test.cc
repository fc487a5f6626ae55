/*
 * Exercises the instruments directly: where a duration lands and how it is summed, whether
 * concurrent adds are all kept, and whether a stopwatch that is off leaves its histogram alone.
 * Results are read through value() and Read() after the writers are done.
 */
#include "metrics/instruments.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tavrin::metrics {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The pairs sit on both sides of a bound: 1 ms stays in bucket 0 while 1001 us moves to 1, and 60
// s is in 14, the last bounded bucket, while 61 s goes to 15.
TEST(Histogram, BoundsAreInclusiveAndTheLastBucketTakesTheRest) {
  struct Case {
    nanoseconds duration;
    size_t bucket;
  } cases[] = {
      {nanoseconds(-5), 0},  // a clock that stepped back counts as no time
      {nanoseconds(0), 0},          {milliseconds(1), 0}, {microseconds(1001), 1},
      {microseconds(2500), 1},      {milliseconds(3), 2}, {seconds(1), 9},
      {milliseconds(1001), 10},     {seconds(60), 14},    {seconds(61), 15},
      {std::chrono::hours(24), 15},
  };
  for (const Case& c : cases) {
    // A fresh histogram per case, so exactly one bucket may hold 1 and the rest must be 0.
    Histogram histogram;
    histogram.Observe(c.duration);
    Histogram::Snapshot read = histogram.Read();
    for (size_t i = 0; i < Histogram::kBuckets; ++i) {
      EXPECT_EQ(i == c.bucket ? 1u : 0u, read.counts[i])
          << c.duration.count() << "ns, bucket " << i;
    }
  }
}

TEST(Histogram, SumsInNanoseconds) {
  Histogram histogram;
  histogram.Observe(milliseconds(3));
  histogram.Observe(seconds(2));
  EXPECT_EQ(2'003'000'000u, histogram.Read().sum_nanoseconds);
}

TEST(Counter, LosesNoIncrementAcrossThreads) {
  Counter counter;
  Histogram histogram;
  constexpr int kThreads = 4, kEach = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        counter.Add();
        // 1500 us lies between the 1 ms and 2.5 ms bounds, so all 40000 observations compete for
        // bucket 1.
        histogram.Observe(microseconds(1500));
      }
    });
  }
  // Joining orders the relaxed adds before the reads below, which makes exact totals a fair
  // demand.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(uint64_t{kThreads * kEach}, counter.value());
  EXPECT_EQ(uint64_t{kThreads * kEach}, histogram.Read().counts[1]);
}

TEST(Stopwatch, RecordsOnlyWhenTiming) {
  Histogram histogram;
  Stopwatch(false).Record(histogram);
  EXPECT_EQ(0u, histogram.Read().counts[0] + histogram.Read().counts[Histogram::kBuckets - 1]);
  Stopwatch(true).Record(histogram);
  // The elapsed time is unknown, so the test adds up all buckets instead of expecting a certain
  // one.
  uint64_t observed = 0;
  for (uint64_t n : histogram.Read().counts) observed += n;
  EXPECT_EQ(1u, observed);
}

}  // namespace
}  // namespace tavrin::metrics
