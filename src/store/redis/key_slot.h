// Which of a Redis Cluster's hash slots a key belongs to.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavrin::store::redis {

inline constexpr int kSlotCount = 16384;

// The slot of key: CRC16 (XMODEM) of its hash tag, the text between its first "{" and the
// first "}" after it when that is not empty, or else of the whole key; modulo kSlotCount.
int KeySlot(std::string_view key);

}  // namespace tavrin::store::redis
