// The rules a transfer must keep once connected, as clock-free records so that every rule
// can be checked by table without waiting: the transport tells each rule how many bytes have
// moved either way so far and when, and asks at any time whether it is broken.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tavrin::client {

using TransferClock = std::chrono::steady_clock;

// A transfer during which no byte moves for `limit` has stalled: a relay that vanished
// without closing, or one that holds the connection open and says nothing.
class StallRule {
 public:
  StallRule(std::chrono::milliseconds limit, TransferClock::time_point start)
      : limit_(limit), last_moved_(start) {}

  // `total` bytes have moved either way since the transfer began, as of `now`.
  void Moved(uint64_t total, TransferClock::time_point now);
  // A byte moved at `now` that the count may not show yet (a piece handed over before the
  // transport counted it).
  void Touched(TransferClock::time_point now) { last_moved_ = now; }
  bool Broken(TransferClock::time_point now) const { return now - last_moved_ >= limit_; }
  // "transfer stalled: no data moved for 60s"
  std::string Why() const;

 private:
  std::chrono::milliseconds limit_;
  TransferClock::time_point last_moved_;
  uint64_t total_ = 0;
};

// A transfer that moves fewer than `min_bytes` in a window of `window` is too slow ever to
// end: a relay that trickles a byte now and then is never stalled, but would hold the
// client for days. Windows follow one another from the start; each that ends with enough
// bytes moved begins the next. A window of zero, or a minimum of zero, is no rule.
class MinimumRateRule {
 public:
  MinimumRateRule(uint64_t min_bytes, std::chrono::milliseconds window,
                  TransferClock::time_point start)
      : min_bytes_(min_bytes), window_(window), window_start_(start) {}

  // `total` bytes have moved either way since the transfer began, as of `now`.
  void Moved(uint64_t total, TransferClock::time_point /*now*/) { total_ = total; }
  // Whether a window ended at or before `now` with too few bytes moved.
  bool Broken(TransferClock::time_point now);
  // "transfer too slow: fewer than 1024 bytes moved in 60s"
  std::string Why() const;

 private:
  uint64_t min_bytes_;
  std::chrono::milliseconds window_;
  TransferClock::time_point window_start_;
  uint64_t total_ = 0;
  uint64_t total_at_window_start_ = 0;
};

}  // namespace tavrin::client
