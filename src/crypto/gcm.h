// AES-GCM with a 12-byte nonce, a 16-byte tag and no additional data: the primitive under the
// envelope. Internal to src/crypto; it is a header of its own so that known-answer tests can
// choose the nonce.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/status.h"

namespace tavrin::crypto {

inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;

// Success for the key lengths AES accepts (16, 24 or 32 bytes), otherwise the error
// "crypto/aes: invalid key size N".
Status CheckKeySize(size_t key_size);

// nonce || ciphertext || tag for data under key. REQUIRES: nonce.size() == kNonceSize.
Result<std::string> SealWithNonce(std::string_view data, std::string_view key,
                                  std::string_view nonce);

// Seals the plaintext in `buffer` where it lies: on success the buffer holds
// nonce || ciphertext || tag, kNonceSize + kTagSize bytes longer (grown within its capacity
// when it has room); on failure it is cleared.
// REQUIRES: CheckKeySize(key.size()).ok() and nonce.size() == kNonceSize.
Status SealInPlace(std::string& buffer, std::string_view key, std::string_view nonce);

// Opens nonce || ciphertext || tag in place: on success `sealed` holds the plaintext; on
// failure ("cipher: message authentication failed") it is cleared.
// REQUIRES: CheckKeySize(key.size()).ok() and sealed.size() >= kNonceSize.
Status OpenInPlace(std::string& sealed, std::string_view key);

}  // namespace tavrin::crypto
