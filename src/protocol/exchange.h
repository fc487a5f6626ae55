// What a client and a relay must agree on to reach each other: the two request paths and
// the request header of their own. Both roles take them from here, so neither can drift.
#pragma once

#include <string_view>

namespace tavrin::protocol {

// POST with the envelope text as the body; the reply's body is the new item's ID.
inline constexpr std::string_view kUploadPath = "/upload";
// Followed by the item ID; the reply's body is the envelope text, and the item is gone.
inline constexpr std::string_view kDownloadPath = "/download/";

// The lifetime an upload asks for, in whole seconds (protocol/expire_after.h).
inline constexpr std::string_view kExpireAfterHeader = "Tavrin-Expire-After";

}  // namespace tavrin::protocol
