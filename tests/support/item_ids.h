// Item IDs a test chooses, in the form the relay hands out, so that a test can order them
// by byte or find them again among other names.
#pragma once

#include <cstdint>
#include <string>

namespace tavrin::testing {

// The version-4 UUID text whose first byte is `first` and last byte `last`; every other
// byte is zero but for the version and variant bits.
std::string ChosenItemId(uint8_t first, uint8_t last = 0);

}  // namespace tavrin::testing
