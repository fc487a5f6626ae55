/*
 * Makes item IDs from random bytes and recognises the minted and the wider paste-safe form.
 * NewItemId draws the bytes and FormatItemId sets the fixed bits and spells them out;
 * IsMintedItemId checks that same layout.
 */
#include "protocol/item_id.h"

#include "common/random.h"

namespace tavrin::protocol {
namespace {

bool IsUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string FormatItemId(std::array<uint8_t, 16> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Only the high nibble changes: 0x66 becomes 0x46. Below, 0xff becomes 0xbf, so that byte's
  // first digit is 8, 9, a or b.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
  // Written into a plain array first: appending to a string a character at a time cost
  // more than drawing the random bytes.
  char text[kMintedItemIdLength];
  size_t at = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before these bytes land at offsets 8, 13, 18 and 23; 32 digits and 4 hyphens fill
    // text exactly, with no terminator.
    if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
    text[at++] = kHex[bytes[i] >> 4];
    text[at++] = kHex[bytes[i] & 0x0f];
  }
  return std::string(text, sizeof text);
}

Result<std::string> NewItemId() {
  std::array<uint8_t, 16> bytes;
  if (Status drawn = FillRandom(bytes.data(), bytes.size()); !drawn.ok()) return drawn;
  return FormatItemId(bytes);
}

bool IsMintedItemId(std::string_view text) {
  if (text.size() != kMintedItemIdLength) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  // Offsets 14 and 19 hold the first digits of bytes 6 and 8.
  const char variant = text[19];
  return text[14] == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

bool IsPasteSafeItemId(std::string_view text) {
  if (text.empty() || text.size() > kMaxItemIdLength) return false;
  for (char c : text) {
    if (!IsUnreserved(c)) return false;
  }
  return true;
}

}  // namespace tavrin::protocol
