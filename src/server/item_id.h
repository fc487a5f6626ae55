// Item IDs: the 36-character lower-case text of a random version-4 UUID.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/status.h"

namespace tavrin::server {

// The UUID text of 16 random bytes, with the version nibble set to 4 and the variant bits
// to 10 as RFC 4122 lays down (122 of the bits stay random).
std::string FormatItemId(std::array<uint8_t, 16> bytes);

// A fresh item ID from the cryptographic random source; fails when the source does.
Result<std::string> NewItemId();

}  // namespace tavrin::server
