// The time limits of one connection, as a clock-free record of where the connection is
// and what it has moved, so that every rule can be checked by table. The connection tells
// it each change of phase and each transfer; a timer asks it when to look next and
// whether the connection is to be cut off. A change of phase costs no more than storing
// the time: the timer is never moved, because it never sleeps longer than the shortest
// limit of any phase (see WakeAt).
#pragma once

#include <chrono>
#include <cstdint>

namespace tavrin::server::http {

struct TimeLimits {
  std::chrono::nanoseconds header;  // from the first byte of a request to its head's end
  std::chrono::nanoseconds idle;    // waiting for the first byte of a request
  std::chrono::nanoseconds window;  // a body or reply moves min_bytes in every window
  uint64_t min_bytes = 1;
  std::chrono::nanoseconds write;  // a write that makes no progress this long
};

class Watchdog {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Phase {
    kIdle,     // waiting for a request: the idle limit
    kHead,     // reading a request head: the header limit
    kBody,     // reading a request body: the minimum rate
    kWrite,    // writing a reply: the write limit and the minimum rate
    kWorking,  // the relay's own work (the store, a linger): no limit
  };

  explicit Watchdog(const TimeLimits& limits);

  void Enter(Phase phase, Clock::time_point now);
  // Bytes of the current body or reply moved at now.
  void Moved(uint64_t bytes, Clock::time_point now);

  // When Expired may next become true; Clock::time_point::max() while working.
  Clock::time_point NextCheck() const;
  // When a timer armed at now is to look next: NextCheck, or sooner, once the shortest
  // limit of any phase has passed. No phase entered after now can reach its limit before
  // then, so the connection need not move the timer when it changes phase.
  Clock::time_point WakeAt(Clock::time_point now) const;
  // Whether the current phase's limit has passed at now. A transfer window that ended with
  // enough bytes moved is followed by the next one.
  bool Expired(Clock::time_point now);

 private:
  Clock::time_point WindowEnd() const { return window_start_ + limits_.window; }

  TimeLimits limits_;
  std::chrono::nanoseconds shortest_;  // of the limits above
  Phase phase_ = Phase::kWorking;
  Clock::time_point since_;         // the phase began
  Clock::time_point window_start_;  // the current transfer window began
  Clock::time_point progress_at_;   // the last write that moved bytes (or the phase began)
  uint64_t moved_ = 0;              // in this phase
  uint64_t moved_before_window_ = 0;
};

}  // namespace tavrin::server::http
