#include "client/transfer_rules.h"

namespace tavrin::client {
namespace {

// Whole seconds when the span is at least one, milliseconds otherwise (tests shorten it).
std::string SpanText(std::chrono::milliseconds span) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  if (seconds > 0) return std::to_string(seconds) + "s";
  return std::to_string(span.count()) + "ms";
}

}  // namespace

void StallRule::Moved(uint64_t total, TransferClock::time_point now) {
  if (total == total_) return;
  total_ = total;
  last_moved_ = now;
}

std::string StallRule::Why() const {
  return "transfer stalled: no data moved for " + SpanText(limit_);
}

bool MinimumRateRule::Broken(TransferClock::time_point now) {
  // A transport not asked for a while may have passed more than one window: what moved
  // meanwhile is known only as a total, and is taken for all of them together.
  if (window_.count() <= 0 || now - window_start_ < window_) return false;
  if (total_ - total_at_window_start_ < min_bytes_) return true;
  const auto windows_passed = (now - window_start_) / window_;
  window_start_ += windows_passed * window_;
  total_at_window_start_ = total_;
  return false;
}

std::string MinimumRateRule::Why() const {
  return "transfer too slow: fewer than " + std::to_string(min_bytes_) + " bytes moved in " +
         SpanText(window_);
}

}  // namespace tavrin::client
