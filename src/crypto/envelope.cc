/*
 * Wraps the AES-GCM steps of crypto/gcm.h in key checks, fresh nonces and base64. Encrypt and Seal
 * both go through Prepare before sealing; Decrypt decodes the text and hands the bytes to Open, so
 * the two ways of opening share their checks and messages. Key bytes live in SecretBytes, which
 * wipes them on destruction and on every move.
 */
#include "crypto/envelope.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "common/base64.h"
#include "crypto/gcm.h"
#include "crypto/openssl_error.h"

namespace tavrin::crypto {

constexpr size_t kKeySize = 32;
// The header states the overhead as a plain 28; this ties it to 12 bytes of nonce and 16 of tag.
static_assert(kSealedOverhead == kNonceSize + kTagSize);

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
  other.Wipe();  // a short string is copied, not moved, and would linger in `other`
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // The old key must be wiped before the assignment, which may free its buffer or hand it to
    // `other`.
    Wipe();
    bytes_ = std::move(other.bytes_);
    other.Wipe();
  }
  return *this;
}

SecretBytes::~SecretBytes() { Wipe(); }

void SecretBytes::Wipe() { Cleanse(bytes_); }

void Cleanse(std::string& bytes) {
  // Capacity rather than size, because a string that has shrunk still holds its earlier bytes past
  // its end.
  Cleanse(bytes.data(), bytes.capacity());
  bytes.clear();
}

void Cleanse(char* bytes, size_t size) { OPENSSL_cleanse(bytes, size); }

Status RandomBytes(void* out, size_t n) {
  auto* bytes = static_cast<unsigned char*>(out);
  for (size_t done = 0; done < n;) {
    // RAND_bytes takes its count as an int, so a larger request is filled in slices.
    const int slice = static_cast<int>(std::min<size_t>(INT_MAX, n - done));
    if (RAND_bytes(bytes + done, slice) != 1) {
      // Wipes from the start of the buffer, so slices already filled go too.
      OPENSSL_cleanse(out, n);
      return OpenSslError("random source failed");
    }
    done += slice;
  }
  return Status();
}

Result<SecretBytes> GenerateKey() {
  // Longer than the short-string buffer, so moving it into SecretBytes leaves no copy behind;
  // RandomBytes wipes it on failure.
  std::string bytes(kKeySize, '\0');
  if (Status status = RandomBytes(bytes.data(), bytes.size()); !status.ok()) return status;
  return SecretBytes(std::move(bytes));
}

namespace {

// The first steps of every sealing: a key AES accepts, then a fresh nonce.
Status Prepare(std::string_view key, char (&nonce)[kNonceSize]) {
  // Checked before the nonce is drawn, so a bad key is reported whatever the random source does.
  if (Status status = CheckKeySize(key.size()); !status.ok()) return status;
  return RandomBytes(nonce, kNonceSize);
}

}  // namespace

Result<std::string> Encrypt(std::string_view data, std::string_view key) {
  char nonce[kNonceSize];
  if (Status status = Prepare(key, nonce); !status.ok()) return status;
  auto sealed = SealWithNonce(data, key, std::string_view(nonce, sizeof nonce));
  if (!sealed.ok()) return sealed.status();
  return base64::Encode(*sealed, base64::Alphabet::kUrlSafe);
}

Result<std::string> Decrypt(std::string_view crypto_text, std::string_view key) {
  // Decoding comes before the key check in Open: bad text under a bad key is reported as bad text.
  auto sealed = base64::Decode(crypto_text, base64::Alphabet::kUrlSafe);
  if (!sealed.ok()) return sealed.status();
  return Open(std::move(*sealed), key);
}

Result<std::string> Seal(std::string plaintext, std::string_view key) {
  char nonce[kNonceSize];
  if (Status status = Prepare(key, nonce); !status.ok()) return status;
  if (Status status = SealInPlace(plaintext, key, std::string_view(nonce, sizeof nonce));
      !status.ok()) {
    return status;
  }
  return plaintext;
}

Result<std::string> Open(std::string sealed, std::string_view key) {
  if (Status status = CheckKeySize(key.size()); !status.ok()) return status;
  // Asks for the nonce alone. Input of 12 to 27 bytes has no room for a tag and goes on to
  // OpenInPlace, where it fails as an authentication error.
  if (sealed.size() < kNonceSize) return Status::Error("ciphertext too short");
  if (Status status = OpenInPlace(sealed, key); !status.ok()) return status;
  return sealed;
}

}  // namespace tavrin::crypto
