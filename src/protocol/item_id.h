// Item IDs, in the two forms that matter: the one a relay of this program mints (and its
// stores use to tell their own files and keys from anything else), and the wider one a
// client accepts from a user, a link or any relay, which is only as wide as is safe to put
// into a URL path and into the command line the user pastes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/status.h"

namespace tavrin::protocol {

// The 36-character lower-case text of a version-4 UUID.
inline constexpr size_t kMintedItemIdLength = 36;

// The longest item ID a client accepts.
inline constexpr size_t kMaxItemIdLength = 128;

// The UUID text of 16 random bytes, with the version nibble set to 4 and the variant bits
// to 10 as RFC 4122 lays down (122 of the bits stay random).
std::string FormatItemId(std::array<uint8_t, 16> bytes);

// A fresh item ID from the kernel's random source; fails when the source does.
Result<std::string> NewItemId();

// Whether text is an ID as FormatItemId makes them: a version-4 UUID in canonical lower-case
// form (hyphens at offsets 8, 13, 18 and 23). A store touches no name but these.
bool IsMintedItemId(std::string_view text);

// Whether a client takes `text` as an item ID: 1 to kMaxItemIdLength characters, each a
// letter, a digit, "-", ".", "_" or "~" (the URL-unreserved set). Every minted ID is one, and
// so is what another relay may hand out; anything else could carry URL, shell or terminal
// syntax into the request or into the line the user pastes.
bool IsPasteSafeItemId(std::string_view text);

}  // namespace tavrin::protocol
