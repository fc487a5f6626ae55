#include "metrics/instruments.h"

#include <algorithm>

namespace tavrin::metrics {
namespace {

// The bucket bounds as whole nanoseconds, so that an observation is placed without
// floating point.
constexpr std::array<int64_t, kSecondsBuckets.size()> BoundsInNanoseconds() {
  std::array<int64_t, kSecondsBuckets.size()> bounds{};
  for (size_t i = 0; i < bounds.size(); ++i) {
    bounds[i] = static_cast<int64_t>(kSecondsBuckets[i] * 1e9 + 0.5);
  }
  return bounds;
}

constexpr auto kBounds = BoundsInNanoseconds();

}  // namespace

void Histogram::Observe(std::chrono::nanoseconds duration) {
  const int64_t ns = std::max<int64_t>(duration.count(), 0);
  // Bounds are inclusive ("le"): the first bound not below the value.
  const size_t bucket = std::lower_bound(kBounds.begin(), kBounds.end(), ns) - kBounds.begin();
  counts_[bucket].fetch_add(1, std::memory_order_relaxed);
  sum_nanoseconds_.fetch_add(static_cast<uint64_t>(ns), std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::Read() const {
  Snapshot snapshot;
  for (size_t i = 0; i < kBuckets; ++i) {
    snapshot.counts[i] = counts_[i].load(std::memory_order_relaxed);
  }
  snapshot.sum_nanoseconds = sum_nanoseconds_.load(std::memory_order_relaxed);
  return snapshot;
}

}  // namespace tavrin::metrics
