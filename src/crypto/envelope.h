// Sealing: the key and the envelope text (AES-GCM, nonce || ciphertext || tag, URL-safe
// padded base64). Stateless; failures come back as values and nothing is printed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/status.h"

namespace tavrin::crypto {

// Key bytes, wiped from memory when destroyed. Move-only.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  std::string_view view() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

 private:
  void Wipe();
  std::string bytes_;
};

// Overwrites all of `bytes`, its spare capacity too, in a way the compiler cannot drop, and
// empties it: for key text and plaintext before their memory goes back to the allocator.
void Cleanse(std::string& bytes);
// The same for `size` bytes at `bytes`, which stay where they are.
void Cleanse(char* bytes, size_t size);

// Fills n bytes from the cryptographic random source, all or fail (on failure the buffer is
// wiped and the error names OpenSSL's reason).
Status RandomBytes(void* out, size_t n);

// 32 bytes from the cryptographic random source.
Result<SecretBytes> GenerateKey();

// Seals data under a 16-, 24- or 32-byte key with a fresh 12-byte nonce and returns the
// envelope text.
Result<std::string> Encrypt(std::string_view data, std::string_view key);

// Opens envelope text. Checks, in this order: the text decodes as URL-safe padded base64,
// the key has a length AES accepts, the bytes hold at least a nonce ("ciphertext too
// short"), the tag authenticates.
Result<std::string> Decrypt(std::string_view crypto_text, std::string_view key);

// Encrypt and Decrypt without the base64 layer, for callers that encode the envelope text as
// it goes out and decode it as it comes in, so that a large item is held in one buffer only.

// Bytes sealing adds: the nonce before the ciphertext and the tag after it.
inline constexpr size_t kSealedOverhead = 28;

// Seals plaintext within its own buffer (never copied when it has kSealedOverhead bytes of
// spare capacity) and returns the sealed bytes, nonce || ciphertext || tag, whose URL-safe
// padded base64 is the envelope text. Fails as Encrypt does.
Result<std::string> Seal(std::string plaintext, std::string_view key);

// Opens sealed bytes within their own buffer: Decrypt's checks after the decoding, in its
// order (the key's length, "ciphertext too short", the tag).
Result<std::string> Open(std::string sealed, std::string_view key);

}  // namespace tavrin::crypto
