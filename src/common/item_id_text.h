// The text form of an item ID, as both the relay and the client recognise it.
#pragma once

#include <string_view>

namespace tavrin {

// Whether id has the canonical form of an item ID: 36 characters, lower-case hexadecimal
// digits in groups of 8, 4, 4, 4 and 12 joined by "-".
inline bool IsItemIdText(std::string_view id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    char c = id[i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (dash_place ? c != '-' : !hex) return false;
  }
  return true;
}

}  // namespace tavrin
