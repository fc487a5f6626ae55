// Opening envelope text that arrives in pieces, so that neither the text nor the sealed
// bytes ever have to be held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/base64.h"
#include "common/status.h"
#include "crypto/gcm.h"

namespace tavrin::crypto {

// Decrypt(text, key) taken piece by piece: the pieces put together are the envelope text,
// and Finish fails exactly when Decrypt would, with its message, checked in its order (the
// text decodes, the key's length, "ciphertext too short", the tag).
//
// Plaintext comes out as the pieces go in, before the tag at the very end of the text could
// be checked: it is NOT authenticated until Finish succeeds, and must be neither shown nor
// left anywhere the user could take it for the real thing before that. The last kTagSize
// sealed bytes seen are always held back, since they may be the tag.
class EnvelopeOpener {
 public:
  // `key` must outlive the opener.
  explicit EnvelopeOpener(std::string_view key);
  ~EnvelopeOpener();
  EnvelopeOpener(const EnvelopeOpener&) = delete;
  EnvelopeOpener& operator=(const EnvelopeOpener&) = delete;

  // Takes the next piece of envelope text and returns the plaintext it releases, valid until
  // the next call. Once the text is known to be bad, or the key unusable, nothing more is
  // released.
  std::string_view Feed(std::string_view text);
  // Ends the text: success only if all of it was envelope text sealed under the key.
  Status Finish();

 private:
  void TakeNonce(std::string_view& sealed);
  std::string_view Release(std::string_view sealed);

  base64::Decoder decoder_{base64::Alphabet::kUrlSafe};
  std::string_view key_;
  Status failure_;  // a failure of the library, which no input causes
  std::optional<GcmOpening> opening_;
  char nonce_[kNonceSize] = {};
  size_t nonce_size_ = 0;
  char held_[kTagSize] = {};  // the latest sealed bytes, which may be the tag
  size_t held_size_ = 0;
  uint64_t sealed_size_ = 0;  // sealed bytes decoded so far
  // The latest piece's sealed bytes, then the plaintext they release; only grows.
  std::string buffer_;
};

}  // namespace tavrin::crypto
