// The relay's figures as plain atomics: a request that counts pays one relaxed atomic
// add, never a lock, and whoever reads them (a scrape) takes no lock a request waits on.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace tavrin::metrics {

// A count that only grows.
class Counter {
 public:
  void Add(uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  uint64_t value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value_{0};
};

// A level that goes up and down.
class Gauge {
 public:
  void Add(int64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  void Subtract(int64_t n = 1) { value_.fetch_sub(n, std::memory_order_relaxed); }
  int64_t value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> value_{0};
};

// Upper bounds of the duration buckets, in seconds: from a millisecond (a store call on a
// warm cache) to a minute (a large item over a slow link).
inline constexpr std::array<double, 15> kSecondsBuckets = {
    0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};

// Durations counted into the fixed buckets of kSecondsBuckets, each bucket holding the
// observations that fell into it alone (the exposition adds them up), plus one past the
// last bound.
class Histogram {
 public:
  static constexpr size_t kBuckets = kSecondsBuckets.size() + 1;

  struct Snapshot {
    std::array<uint64_t, kBuckets> counts{};  // per bucket, not cumulative
    uint64_t sum_nanoseconds = 0;
  };

  void Observe(std::chrono::nanoseconds duration);
  // The figures now. Observations made meanwhile may show in some buckets and not yet in
  // the sum; each bucket alone is exact.
  Snapshot Read() const;

 private:
  std::array<std::atomic<uint64_t>, kBuckets> counts_{};
  std::atomic<uint64_t> sum_nanoseconds_{0};
};

// Times an operation into a histogram, reading the clock only when timing is on: with
// the figures not served, a request pays nothing for them but its counters.
class Stopwatch {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Stopwatch(bool timing) : start_(timing ? Clock::now() : Clock::time_point()) {}
  void Record(Histogram& histogram) const {
    if (start_ != Clock::time_point()) histogram.Observe(Clock::now() - start_);
  }

 private:
  Clock::time_point start_;
};

}  // namespace tavrin::metrics
