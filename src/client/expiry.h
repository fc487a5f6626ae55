// How long the sender asks the relay to keep an item (`send -expire`); the request header
// that carries it is protocol/expire_after.h's. A relay keeps the item for the shorter of that and
// its own retention; one that does not know the header keeps it for its retention.
#pragma once

#include <chrono>
#include <string_view>

#include "common/status.h"

namespace tavrin::client {

// Duration text as the relay's configuration writes it ("10m", "1h30m", "168h"), rounded up
// to whole seconds. Fails on text that is no duration and on a duration that is not
// positive: an item that may not wait at all is no request anybody means.
Result<std::chrono::seconds> ParseExpiry(std::string_view text);

}  // namespace tavrin::client
