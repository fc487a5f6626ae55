/*
 * Opens a download while it arrives. Begin picks a file or memory for the data, then Take pushes
 * each piece through the opener into the payload reader. Authenticate comes after the last piece
 * and before Record or Text.
 */
#include "client/download_sink.h"

#include "common/base64.h"
#include "crypto/envelope.h"
#include "protocol/record.h"

namespace tavrin::client {
namespace {

// The progress line's total when the reply does not announce its length.
constexpr int64_t kUnannouncedTotal = 10485760;

}  // namespace

DownloadSink::DownloadSink(size_t limit, std::string_view key, const OutputTarget& target)
    : limit_(limit), target_(target), opener_(key) {}

bool DownloadSink::Begin(const ReplyHead& head) {
  // Refusing before progress_ is set keeps began() false.
  if (head.status != 200) return false;
  announced_ = head.content_length > 0;
  progress_.emplace(nullptr, announced_ ? head.content_length : kUnannouncedTotal);
  if (!target_.to_standard_output()) {
    // A failed Create is no error: file_ stays null and the data is held in memory instead.
    Result<std::unique_ptr<PendingFile>> file = PendingFile::Create(target_.Near());
    if (file.ok()) file_ = std::move(*file);
  }
  if (file_) {
    data_ = std::make_unique<PendingFileSink>(file_.get());
  } else {
    auto held = std::make_unique<HeldData>(base64::MaxDecodedLength(protocol::kMaxRecordSize));
    held_ = held.get();
    data_ = std::move(held);
  }
  payload_ = std::make_unique<PayloadStream>(data_.get(), /*keep_text=*/true);
  return true;
}

Status DownloadSink::Take(std::string_view piece) {
  received_ += piece.size();
  // Checked before feeding, so the piece that crosses the limit is never decoded.
  if (received_ > limit_) {
    too_large_ = true;
    return Status::Error("reply larger than any item");
  }
  progress_->Advance(piece.size());
  payload_->Feed(opener_.Feed(piece));
  return Status();
}

void DownloadSink::EndOfBody() {
  if (!announced_) progress_->Advance(0);
}

Status DownloadSink::Authenticate() { return opener_.Finish(); }

// The division rounds down: 7 characters count as 5 bytes.
bool DownloadSink::Damaged(const Status& failure) const {
  // Four characters of text carry at most three bytes, padding or not.
  const bool too_short = received_ * 3 / 4 < crypto::kSealedOverhead;
  return too_short || failure.message().starts_with("illegal base64") ||
         failure.message() == "ciphertext too short";
}

Result<SecurePayload> DownloadSink::Record() { return payload_->Finish(); }

Result<std::string> DownloadSink::Text() { return payload_->Text(); }

// Users go before what they use: payload_ points to data_, which may point to file_. held_ only
// aliases data_, so it is cleared, not deleted.
void DownloadSink::Discard() {
  payload_.reset();
  data_.reset();
  held_ = nullptr;
  file_.reset();
}

}  // namespace tavrin::client
