#include "crypto/gcm.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "crypto/openssl_error.h"

namespace tavrin::crypto {

void GcmOpening::ContextFree::operator()(evp_cipher_ctx_st* ctx) const { EVP_CIPHER_CTX_free(ctx); }

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, GcmOpening::ContextFree>;

// Fetching an algorithm searches the provider tables; do it once per process and key size.
// The fetched ciphers live until the process ends.
const EVP_CIPHER* GcmForKeySize(size_t key_size) {
  static const EVP_CIPHER* const kAes128 = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  static const EVP_CIPHER* const kAes192 = EVP_CIPHER_fetch(nullptr, "AES-192-GCM", nullptr);
  static const EVP_CIPHER* const kAes256 = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  switch (key_size) {
    case 16:
      return kAes128;
    case 24:
      return kAes192;
    case 32:
      return kAes256;
  }
  return nullptr;
}

// A failure inside OpenSSL that no input should cause (out of memory, a missing provider).
Status LibraryError(std::string_view what) { return OpenSslError("crypto: " + std::string(what)); }

Status AuthenticationFailed() { return Status::Error("cipher: message authentication failed"); }

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// A context set up for one sealing (encrypt = 1) or opening (encrypt = 0).
Result<CipherCtx> StartCipher(std::string_view key, const unsigned char* nonce, int encrypt) {
  const EVP_CIPHER* cipher = GcmForKeySize(key.size());
  if (cipher == nullptr) return LibraryError("no AES-GCM cipher for this key size");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return LibraryError("EVP_CIPHER_CTX_new");
  // GCM's default nonce length is the 12 bytes used here, so it need not be set.
  if (EVP_CipherInit_ex2(ctx.get(), cipher, Bytes(key), nonce, encrypt, nullptr) != 1) {
    return LibraryError("AES-GCM set-up");
  }
  return ctx;
}

// GCM is a stream mode: each update turns n bytes into exactly n bytes, possibly in place.
// EVP counts in int, so very large buffers go in slices.
bool CipherAll(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t n) {
  constexpr size_t kSlice = size_t{1} << 30;
  for (size_t done = 0; done < n;) {
    const int slice = static_cast<int>(std::min(kSlice, n - done));
    int written = 0;
    if (EVP_CipherUpdate(ctx, out + done, &written, in + done, slice) != 1 || written != slice) {
      return false;
    }
    done += slice;
  }
  return true;
}

// Encrypts n bytes from `in` to `out` (the same place, or apart) and writes the tag right
// after the ciphertext.
Status SealBytes(const unsigned char* in, size_t n, unsigned char* out, std::string_view key,
                 std::string_view nonce) {
  auto ctx = StartCipher(key, Bytes(nonce), 1);
  if (!ctx.ok()) return ctx.status();
  unsigned char* tag = out + n;
  int final_bytes = 0;
  if (!CipherAll(ctx->get(), out, in, n) ||
      EVP_CipherFinal_ex(ctx->get(), tag, &final_bytes) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1) {
    return LibraryError("AES-GCM sealing");
  }
  return Status();
}

// Checks the tag after every byte went through the context.
Status CheckTag(EVP_CIPHER_CTX* ctx, unsigned char* tag) {
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1) {
    return LibraryError("AES-GCM opening");
  }
  int final_bytes = 0;
  if (EVP_CipherFinal_ex(ctx, tag, &final_bytes) != 1) {
    ERR_clear_error();
    return AuthenticationFailed();
  }
  return Status();
}

// Decrypts nonce || ciphertext || tag in place and moves the plaintext to the front.
Status OpenBytes(std::string& sealed, std::string_view key) {
  if (sealed.size() < kNonceSize + kTagSize) return AuthenticationFailed();
  auto* bytes = reinterpret_cast<unsigned char*>(sealed.data());
  const size_t text_size = sealed.size() - kNonceSize - kTagSize;
  unsigned char* text = bytes + kNonceSize;
  unsigned char* tag = text + text_size;
  auto ctx = StartCipher(key, bytes, 0);
  if (!ctx.ok()) return ctx.status();
  if (!CipherAll(ctx->get(), text, text, text_size)) return LibraryError("AES-GCM opening");
  if (Status checked = CheckTag(ctx->get(), tag); !checked.ok()) return checked;
  std::memmove(bytes, text, text_size);
  sealed.resize(text_size);
  return Status();
}

}  // namespace

Status CheckKeySize(size_t key_size) {
  if (key_size == 16 || key_size == 24 || key_size == 32) return Status();
  return Status::Error("crypto/aes: invalid key size " + std::to_string(key_size));
}

Result<std::string> SealWithNonce(std::string_view data, std::string_view key,
                                  std::string_view nonce) {
  if (Status status = CheckKeySize(key.size()); !status.ok()) return status;
  std::string sealed(kNonceSize + data.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  std::memcpy(out, nonce.data(), kNonceSize);
  if (Status status = SealBytes(Bytes(data), data.size(), out + kNonceSize, key, nonce);
      !status.ok()) {
    return status;
  }
  return sealed;
}

Status SealInPlace(std::string& buffer, std::string_view key, std::string_view nonce) {
  const size_t size = buffer.size();
  buffer.resize(kNonceSize + size + kTagSize);
  auto* bytes = reinterpret_cast<unsigned char*>(buffer.data());
  // GCM encrypts in place but not into an overlapping shifted range, so the plaintext
  // moves up first to make room for the nonce.
  std::memmove(bytes + kNonceSize, bytes, size);
  std::memcpy(bytes, nonce.data(), kNonceSize);
  Status status = SealBytes(bytes + kNonceSize, size, bytes + kNonceSize, key, nonce);
  if (!status.ok()) buffer.clear();
  return status;
}

Status OpenInPlace(std::string& sealed, std::string_view key) {
  Status status = OpenBytes(sealed, key);
  if (!status.ok()) sealed.clear();  // never hand out unauthenticated plaintext
  return status;
}

Result<GcmOpening> GcmOpening::Start(std::string_view key, std::string_view nonce) {
  auto ctx = StartCipher(key, Bytes(nonce), 0);
  if (!ctx.ok()) return ctx.status();
  return GcmOpening(std::move(*ctx));
}

GcmOpening::GcmOpening(std::unique_ptr<evp_cipher_ctx_st, ContextFree> ctx)
    : ctx_(std::move(ctx)) {}

bool GcmOpening::Update(const char* in, size_t n, char* out) {
  return CipherAll(ctx_.get(), reinterpret_cast<unsigned char*>(out),
                   reinterpret_cast<const unsigned char*>(in), n);
}

Status GcmOpening::Finish(std::string_view tag) {
  if (tag.size() != kTagSize) return AuthenticationFailed();
  unsigned char copy[kTagSize];
  std::memcpy(copy, tag.data(), kTagSize);
  return CheckTag(ctx_.get(), copy);
}

}  // namespace tavrin::crypto
