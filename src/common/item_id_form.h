// The form of an item ID, shared by the relay's stores (which touch no other name), the
// client's link parser and the tests that check what the relay hands out.
#pragma once

#include <string_view>

namespace tavrin {

// Whether text is an item ID as the relay makes them: a version-4 UUID in canonical
// lower-case form (36 characters, hyphens at offsets 8, 13, 18 and 23).
bool IsItemId(std::string_view text);

}  // namespace tavrin
