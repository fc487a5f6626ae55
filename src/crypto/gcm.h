// AES-GCM with a 12-byte nonce, a 16-byte tag and no additional data: the primitive under the
// envelope. Internal to src/crypto; it is a header of its own so that known-answer tests can
// choose the nonce.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/status.h"

struct evp_cipher_ctx_st;  // OpenSSL's cipher context, kept out of sight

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

// Opening piece by piece, for sealed bytes that arrive over time: ciphertext turns into
// plaintext as it comes, and only Finish, given the tag, says whether any of it was genuine.
class GcmOpening {
 public:
  struct ContextFree {
    void operator()(evp_cipher_ctx_st* ctx) const;
  };

  // REQUIRES: CheckKeySize(key.size()).ok() and nonce.size() == kNonceSize.
  static Result<GcmOpening> Start(std::string_view key, std::string_view nonce);

  // Decrypts n bytes from `in` to `out` (the same place, or apart). False only when the
  // library fails, which no input causes.
  bool Update(const char* in, size_t n, char* out);
  // Checks the tag over everything updated: "cipher: message authentication failed" when it
  // does not match or is not kTagSize bytes long.
  Status Finish(std::string_view tag);

 private:
  explicit GcmOpening(std::unique_ptr<evp_cipher_ctx_st, ContextFree> ctx);

  std::unique_ptr<evp_cipher_ctx_st, ContextFree> ctx_;
};

}  // namespace tavrin::crypto
