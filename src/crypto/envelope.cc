#include "crypto/envelope.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "common/base64.h"
#include "crypto/gcm.h"
#include "crypto/openssl_error.h"

namespace tavrin::crypto {

constexpr size_t kKeySize = 32;

namespace {

// Turns bytes into URL-safe base64 text a piece at a time, so that sealing never holds the
// whole ciphertext beside its text, and each piece is encoded while still in cache. A full
// piece is a whole number of 3-byte groups, so the texts of consecutive pieces join
// without padding.
class TextPieces {
 public:
  // total: how many bytes will come, so that a small text needs no full-sized piece.
  TextPieces(std::string* text, size_t total)
      : text_(text),
        capacity_(std::min(kLargestPiece, (total + 2) / 3 * 3)),
        piece_(new char[capacity_]) {}

  // Where the next bytes go, and how many fit; Commit(n) once n of them are written.
  char* end() { return piece_.get() + used_; }
  size_t room() const { return capacity_ - used_; }
  void Commit(size_t n) {
    used_ += n;
    if (used_ == capacity_) Flush();
  }

  void Append(std::string_view bytes) {
    while (!bytes.empty()) {
      const size_t n = std::min(room(), bytes.size());
      std::memcpy(end(), bytes.data(), n);
      Commit(n);
      bytes.remove_prefix(n);
    }
  }

  // Encodes what is left, with padding: the text is complete.
  void Finish() { Flush(); }

 private:
  static constexpr size_t kLargestPiece = 48 * 1024;
  static_assert(kLargestPiece % 3 == 0);

  void Flush() {
    base64::AppendEncoded(*text_, std::string_view(piece_.get(), used_),
                          base64::Alphabet::kUrlSafe);
    used_ = 0;
  }

  std::string* text_;
  const size_t capacity_;
  std::unique_ptr<char[]> piece_;
  size_t used_ = 0;
};

}  // namespace

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
  other.Wipe();  // a short string is copied, not moved, and would linger in `other`
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    Wipe();
    bytes_ = std::move(other.bytes_);
    other.Wipe();
  }
  return *this;
}

SecretBytes::~SecretBytes() { Wipe(); }

void SecretBytes::Wipe() {
  OPENSSL_cleanse(bytes_.data(), bytes_.capacity());
  bytes_.clear();
}

Status RandomBytes(void* out, size_t n) {
  auto* bytes = static_cast<unsigned char*>(out);
  for (size_t done = 0; done < n;) {
    const int slice = static_cast<int>(std::min<size_t>(INT_MAX, n - done));
    if (RAND_bytes(bytes + done, slice) != 1) {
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

Result<std::string> Encrypt(std::string_view data, std::string_view key) {
  if (Status status = CheckKeySize(key.size()); !status.ok()) return status;
  char nonce[kNonceSize];
  if (Status status = RandomBytes(nonce, sizeof nonce); !status.ok()) return status;
  auto sealer = GcmSealer::Start(key, std::string_view(nonce, sizeof nonce));
  if (!sealer.ok()) return sealer.status();

  const size_t sealed_size = kNonceSize + data.size() + kTagSize;
  std::string text;
  text.reserve(base64::EncodedLength(sealed_size));
  TextPieces pieces(&text, sealed_size);
  pieces.Append(std::string_view(nonce, sizeof nonce));
  for (size_t done = 0; done < data.size();) {
    const size_t n = std::min(pieces.room(), data.size() - done);
    if (Status status = sealer->Update(data.data() + done, n, pieces.end()); !status.ok()) {
      return status;
    }
    pieces.Commit(n);
    done += n;
  }
  char tag[kTagSize];
  if (Status status = sealer->Finish(tag); !status.ok()) return status;
  pieces.Append(std::string_view(tag, sizeof tag));
  pieces.Finish();
  return text;
}

Result<std::string> Decrypt(std::string_view crypto_text, std::string_view key) {
  auto sealed = base64::Decode(crypto_text, base64::Alphabet::kUrlSafe);
  if (!sealed.ok()) return sealed.status();
  if (Status status = CheckKeySize(key.size()); !status.ok()) return status;
  if (sealed->size() < kNonceSize) return Status::Error("ciphertext too short");
  if (Status status = OpenInPlace(*sealed, key); !status.ok()) return status;
  return std::move(*sealed);
}

}  // namespace tavrin::crypto
