/*
 * Hashes the part of a key that decides its Cluster slot, so that keys with the same brace tag
 * share a slot.
 */
#include "store/redis/key_slot.h"

namespace tavrin::store::redis {
namespace {

uint16_t Crc16(std::string_view bytes) {
  uint16_t crc = 0;
  for (unsigned char byte : bytes) {
    crc ^= static_cast<uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

std::string_view HashedPart(std::string_view key) {
  size_t open = key.find('{');
  if (open == std::string_view::npos) return key;
  size_t close = key.find('}', open + 1);
  // An unclosed or empty tag counts as none: "a{}b" is hashed whole, while "a{b}c" gives "b".
  if (close == std::string_view::npos || close == open + 1) return key;
  return key.substr(open + 1, close - open - 1);
}

}  // namespace

int KeySlot(std::string_view key) { return Crc16(HashedPart(key)) % kSlotCount; }

}  // namespace tavrin::store::redis
