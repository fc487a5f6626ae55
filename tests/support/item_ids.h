// Item IDs a test chooses, in the form the relay hands out, so that a test can order them
// by byte or find them again among other names.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tavrin::testing {

// The version-4 UUID text whose first byte is `first` and last byte `last`; every other
// byte is zero but for the version and variant bits.
std::string ChosenItemId(uint8_t first, uint8_t last = 0);

// An item ID of the relay's form, for tests that need just one.
inline constexpr char kSampleItemId[] = "0f8e4c2a-1b3d-4e5f-8a9b-0c1d2e3f4a5b";

// An ID of the relay's form that no test ever stores.
inline constexpr char kUnknownItemId[] = "00000000-0000-4000-8000-000000000000";

// An item's own lifetime that never ends before the store's retention does.
inline constexpr auto kForever = std::chrono::nanoseconds::max();

}  // namespace tavrin::testing
