// AES-GCM with a 12-byte nonce, a 16-byte tag and no additional data: the primitive under the
// envelope. Internal to src/crypto; it is a header of its own so that known-answer tests can
// choose the nonce.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/status.h"

namespace tavrin::crypto {

inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;

// Success for the key lengths AES accepts (16, 24 or 32 bytes), otherwise the error
// "crypto/aes: invalid key size N".
Status CheckKeySize(size_t key_size);

// Sealing in pieces, for a caller that turns the ciphertext into something else as it comes
// (the envelope's text) instead of holding all of it. Update turns n bytes of data into n
// bytes of ciphertext, in order; Finish gives the tag. Move-only; the key schedule is wiped
// when the sealer is destroyed.
class GcmSealer {
 public:
  // REQUIRES: nonce.size() == kNonceSize.
  static Result<GcmSealer> Start(std::string_view key, std::string_view nonce);

  Status Update(const char* data, size_t n, char* ciphertext);
  Status Finish(char tag[kTagSize]);

 private:
  using Context = std::unique_ptr<void, void (*)(void*)>;  // an OpenSSL cipher context
  explicit GcmSealer(Context context) : context_(std::move(context)) {}
  Context context_;
};

// nonce || ciphertext || tag for data under key. REQUIRES: nonce.size() == kNonceSize.
Result<std::string> SealWithNonce(std::string_view data, std::string_view key,
                                  std::string_view nonce);

// Opens nonce || ciphertext || tag in place: on success `sealed` holds the plaintext; on
// failure ("cipher: message authentication failed") it is cleared.
// REQUIRES: CheckKeySize(key.size()).ok() and sealed.size() >= kNonceSize.
Status OpenInPlace(std::string& sealed, std::string_view key);

}  // namespace tavrin::crypto
