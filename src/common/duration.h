// Duration text as the relay's configuration writes it ("24h", "1h30m", "0.5h", "-90s").
#pragma once

#include <chrono>
#include <string_view>

#include "common/status.h"

namespace tavrin {

// Parses an optional sign followed by one or more decimal numbers, each with a unit
// ("ns", "us", "µs", "μs", "ms", "s", "m", "h"), or a lone "0". Fails when the text does
// not follow that grammar or the total leaves the signed 64-bit range of nanoseconds; the
// message quotes the text ("invalid duration \"1x\"").
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace tavrin
