/*
 * Turns 16 bytes, given or freshly drawn, into the text of an item ID.
 */
#include "server/item_id.h"

#include "crypto/envelope.h"

namespace tavrin::server {

std::string FormatItemId(std::array<uint8_t, 16> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 make groups of 8, 4, 4, 4 and 12 digits: 32 digits and 4
    // hyphens, the 36 reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0f]);
  }
  return text;
}

Result<std::string> NewItemId() {
  std::array<uint8_t, 16> bytes;
  if (Status drawn = crypto::RandomBytes(bytes.data(), bytes.size()); !drawn.ok()) return drawn;
  return FormatItemId(bytes);
}

}  // namespace tavrin::server
