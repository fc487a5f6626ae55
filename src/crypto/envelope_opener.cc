#include "crypto/envelope_opener.h"

#include <algorithm>
#include <cstring>

#include "crypto/envelope.h"

namespace tavrin::crypto {

EnvelopeOpener::EnvelopeOpener(std::string_view key) : key_(key) {}

EnvelopeOpener::~EnvelopeOpener() { Cleanse(buffer_); }

// The piece's sealed bytes are decoded kTagSize bytes into the scratch buffer, so that the
// held bytes released before them can be put right in front and everything released is
// decrypted where it lies, in one go.
std::string_view EnvelopeOpener::Feed(std::string_view text) {
  const size_t room = kTagSize + base64::MaxDecodedLength(text.size());
  // Scratch space grows to the largest piece and is reused, so that a piece costs neither an
  // allocation nor the zeroing of fresh memory.
  if (buffer_.size() < room) buffer_.resize(room);
  char* const piece = buffer_.data() + kTagSize;
  const size_t decoded = decoder_.Feed(text, piece);
  if (decoder_.failed()) return {};
  sealed_size_ += decoded;
  std::string_view sealed(piece, decoded);
  TakeNonce(sealed);
  return Release(sealed);
}

void EnvelopeOpener::TakeNonce(std::string_view& sealed) {
  if (nonce_size_ == kNonceSize) return;
  const size_t take = std::min(kNonceSize - nonce_size_, sealed.size());
  std::memcpy(nonce_ + nonce_size_, sealed.data(), take);
  nonce_size_ += take;
  sealed.remove_prefix(take);
  if (nonce_size_ < kNonceSize || !CheckKeySize(key_.size()).ok()) return;
  Result<GcmOpening> opening = GcmOpening::Start(key_, std::string_view(nonce_, kNonceSize));
  if (opening.ok()) {
    opening_.emplace(std::move(*opening));
  } else {
    failure_ = opening.status();
  }
}

// Decrypts all but the last kTagSize bytes seen so far, the held ones first, and holds back
// the new last ones. `sealed` lies in buffer_, at least kTagSize bytes from its start.
std::string_view EnvelopeOpener::Release(std::string_view sealed) {
  const size_t seen = held_size_ + sealed.size();
  const size_t release = seen > kTagSize ? seen - kTagSize : 0;
  const size_t from_held = std::min(release, held_size_);
  const size_t from_piece = release - from_held;
  char* const start = buffer_.data() + (sealed.data() - buffer_.data()) - from_held;
  std::memcpy(start, held_, from_held);
  std::memmove(held_, held_ + from_held, held_size_ - from_held);
  held_size_ -= from_held;
  sealed.remove_prefix(from_piece);
  std::memcpy(held_ + held_size_, sealed.data(), sealed.size());
  held_size_ += sealed.size();
  const bool decrypting = opening_.has_value() && failure_.ok();
  if (decrypting && !opening_->Update(start, release, start)) {
    failure_ = Status::Error("crypto: AES-GCM opening failed");
  }
  if (!decrypting || !failure_.ok()) return {};
  return std::string_view(start, release);
}

Status EnvelopeOpener::Finish() {
  if (Status decoded = decoder_.Finish(); !decoded.ok()) return decoded;
  if (Status usable = CheckKeySize(key_.size()); !usable.ok()) return usable;
  if (sealed_size_ < kNonceSize) return Status::Error("ciphertext too short");
  if (!failure_.ok()) return failure_;
  return opening_->Finish(std::string_view(held_, held_size_));
}

}  // namespace tavrin::crypto
