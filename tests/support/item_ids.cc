/*
 * Writes two bytes as hex into a fixed UUID pattern.
 */
#include "support/item_ids.h"

#include <cstdio>

namespace tavrin::testing {

std::string ChosenItemId(uint8_t first, uint8_t last) {
  // 36 characters and the terminating null.
  char text[37];
  std::snprintf(text, sizeof text, "%02x000000-0000-4000-8000-0000000000%02x", first, last);
  return text;
}

}  // namespace tavrin::testing
