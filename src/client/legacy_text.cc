#include "client/legacy_text.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "common/base64.h"
#include "crypto/envelope.h"

namespace tavrin::client {

LegacyText::~LegacyText() { crypto::Cleanse(kept_); }

void LegacyText::BeginPiece(std::string_view piece) {
  piece_ = piece;
  cursor_ = 0;
}

void LegacyText::EndPiece() {
  KeepUpTo(piece_.data() + piece_.size());
  piece_ = {};
}

void LegacyText::BeginData() {
  StopLeavingOut();
  may_leave_out_ = true;
}

void LegacyText::DataText(std::string_view text, bool exact) {
  const std::less<const char*> before;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const bool in_piece =
      !before(begin, piece_.data()) && !before(piece_.data() + piece_.size(), end);
  if (!in_piece) {  // decoded from escapes: its raw text stays in the piece and is kept
    StopLeavingOut();
    return;
  }
  KeepUpTo(begin);
  // Left out only when it follows the text left out before it directly.
  if (may_leave_out_ && exact && (!left_out_ || kept_.size() == at_)) {
    if (!left_out_) {
      left_out_ = true;
      at_ = kept_.size();
    }
    chars_ += text.size();
    const size_t fresh = std::min(text.size(), sizeof tail_);
    const size_t old = std::min(tail_size_, sizeof tail_ - fresh);
    std::memmove(tail_, tail_ + tail_size_ - old, old);
    std::memcpy(tail_ + old, end - fresh, fresh);
    tail_size_ = old + fresh;
    cursor_ = static_cast<size_t>(end - piece_.data());
    return;
  }
  StopLeavingOut();
  KeepUpTo(end);
}

Result<std::string> LegacyText::Take() {
  StopLeavingOut();
  if (!failure_.ok()) return failure_;
  return std::move(kept_);
}

void LegacyText::KeepUpTo(const char* end) {
  const size_t upto = static_cast<size_t>(end - piece_.data());
  if (upto > cursor_) kept_.append(piece_.substr(cursor_, upto - cursor_));
  cursor_ = std::max(cursor_, upto);
}

void LegacyText::StopLeavingOut() {
  if (left_out_ && failure_.ok()) failure_ = Rebuild();
  left_out_ = false;
  may_leave_out_ = false;
  chars_ = 0;
  tail_size_ = 0;
}

// The text left out is whole groups that encode the sink's first bytes exactly, then the last
// group as it came: unfinished, or padded (which may carry leftover bits re-encoding drops).
Status LegacyText::Rebuild() {
  size_t tail = chars_ % 4;
  if (tail == 0 && chars_ > 0 && tail_[tail_size_ - 1] == '=') tail = 4;
  std::string bytes;
  if (Status copied = sink_->CopyFront((chars_ - tail) / 4 * 3, bytes); !copied.ok()) {
    return copied;
  }
  std::string text = base64::Encode(bytes, base64::Alphabet::kStandard);
  text.append(tail_ + tail_size_ - tail, tail);
  kept_.insert(at_, text);
  crypto::Cleanse(bytes);
  crypto::Cleanse(text);
  return Status();
}

}  // namespace tavrin::client
