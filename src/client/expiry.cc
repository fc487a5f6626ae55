#include "client/expiry.h"

#include "common/duration.h"

namespace tavrin::client {

Result<std::chrono::seconds> ParseExpiry(std::string_view text) {
  Result<std::chrono::nanoseconds> parsed = ParseDuration(text);
  if (!parsed.ok()) return parsed.status();
  if (parsed->count() <= 0) return Status::Error("the duration must be positive");
  // Rounded up, so that a request for less than a second still asks for some time.
  return std::chrono::ceil<std::chrono::seconds>(*parsed);
}

}  // namespace tavrin::client
