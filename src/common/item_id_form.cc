/*
 * Tests the length first, so the fixed offsets read afterwards exist.
 */
#include "common/item_id_form.h"

namespace tavrin {

bool IsItemId(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    bool hex = (text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f');
    if (dash ? text[i] != '-' : !hex) return false;
  }
  // Offset 14 is the version digit; offset 19 carries the variant, 8 to b.
  return text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

}  // namespace tavrin
