/*
 * Works out the current phase's deadlines from the times its callers pass in, and holds no timer
 * itself. Enter restarts the deadlines, Moved records progress, and the timer beside the session
 * sleeps until WakeAt, then asks Expired, which may also open a new rate window.
 */
#include "server/http/watchdog.h"

#include <algorithm>

namespace tavrin::server::http {

Watchdog::Watchdog(const TimeLimits& limits)
    : limits_(limits),
      shortest_(std::min({limits.header, limits.idle, limits.window, limits.write})) {}

void Watchdog::Enter(Phase phase, Clock::time_point now) {
  phase_ = phase;
  since_ = now;
  window_start_ = now;
  progress_at_ = now;
  moved_ = 0;
  moved_before_window_ = 0;
}

void Watchdog::Moved(uint64_t bytes, Clock::time_point now) {
  if (bytes == 0) return;
  moved_ += bytes;
  progress_at_ = now;
}

Watchdog::Clock::time_point Watchdog::NextCheck() const {
  switch (phase_) {
    case Phase::kIdle:
      return since_ + limits_.idle;
    case Phase::kHead:
      return since_ + limits_.header;
    case Phase::kBody:
      return WindowEnd();
    case Phase::kWrite:
      return std::min(WindowEnd(), progress_at_ + limits_.write);
    case Phase::kWorking:
      break;
  }
  return Clock::time_point::max();
}

Watchdog::Clock::time_point Watchdog::WakeAt(Clock::time_point now) const {
  // A phase entered during a sleep may end sooner than the one it was set for, hence the cap: with
  // idle at 1 h and header at 200 ms, an idle connection is checked every 200 ms.
  return std::min(NextCheck(), now + shortest_);
}

bool Watchdog::Expired(Clock::time_point now) {
  switch (phase_) {
    case Phase::kIdle:
    case Phase::kHead:
      return now >= NextCheck();
    case Phase::kWrite:
      if (now >= progress_at_ + limits_.write) return true;
      [[fallthrough]];
    case Phase::kBody:
      if (now < WindowEnd()) return false;
      if (moved_ - moved_before_window_ < limits_.min_bytes) return true;
      // Starts at now, not at the old window's end, so a late check does not shorten the next
      // window.
      window_start_ = now;
      moved_before_window_ = moved_;
      return false;
    case Phase::kWorking:
      break;
  }
  return false;
}

}  // namespace tavrin::server::http
