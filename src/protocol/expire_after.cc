/*
 * Writes the header line for a lifetime, reads field values back, reconciles repeated fields and
 * converts the outcome to nanoseconds.
 */
#include "protocol/expire_after.h"

namespace tavrin::protocol {

using std::chrono::nanoseconds;
using std::chrono::seconds;

std::string ExpireAfterLine(seconds after) {
  return std::string(kExpireAfterHeader) + ": " + std::to_string(after.count());
}

std::optional<seconds> ParseExpireAfter(std::string_view value) {
  if (value.empty()) return std::nullopt;
  seconds::rep count = 0;
  bool saturated = false;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    if (saturated) continue;  // the digits must still all be digits
    int digit = c - '0';
    // Tested before multiplying, so count never overflows: with a 64-bit count, 922337203685477580
    // followed by 7 just fits, followed by 8 saturates.
    if (count > (seconds::max().count() - digit) / 10) {
      saturated = true;
    } else {
      count = count * 10 + digit;
    }
  }
  if (saturated) return seconds::max();
  if (count == 0) return std::nullopt;
  return seconds(count);
}

void ExpireAfterFields::Add(std::string_view value) {
  std::optional<seconds> parsed = ParseExpireAfter(value);
  if (!seen_) {
    seen_ = true;
    // An unreadable first field is kept as nullopt, so a readable one after it disagrees.
    first_ = parsed;
  } else if (parsed != first_) {
    agreed_ = false;
  }
}

nanoseconds LifetimeOf(std::optional<seconds> requested) {
  // About 9.22 billion seconds; converting more would overflow.
  constexpr seconds kLongest = std::chrono::duration_cast<seconds>(nanoseconds::max());
  if (!requested || *requested > kLongest) return nanoseconds::max();
  return *requested;
}

}  // namespace tavrin::protocol
