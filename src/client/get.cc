// `tavrin get`: download an item once, open it with the key text, save or show what it holds.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "client/client.h"
#include "client/console.h"
#include "client/http_client.h"
#include "client/output_target.h"
#include "client/payload.h"
#include "client/tracked_reader.h"
#include "common/base64.h"
#include "crypto/envelope.h"

namespace tavrin::client {
namespace {

// The progress line's total when the reply does not announce its length.
constexpr int64_t kUnannouncedTotal = 10485760;
// Never reserve more than this on a length the relay merely claims.
constexpr int64_t kMaxReserve = 64 << 20;

// Hands out the piece of the body that just arrived, so that the progress line advances once
// per piece received.
class PieceSource : public ByteSource {
 public:
  void Hold(std::string_view piece) { piece_ = piece; }
  ReadOutcome Read(char* buffer, size_t size) override {
    size_t count = std::min(size, piece_.size());
    if (count > 0) std::memcpy(buffer, piece_.data(), count);
    piece_.remove_prefix(count);
    return {count, count == 0, Status()};
  }

 private:
  std::string_view piece_;
};

// Takes the body of a 200 reply, the envelope text, through the progress line, and decodes
// it as it arrives: only the sealed bytes are kept, never the text.
class EnvelopeSink : public ReplySink {
 public:
  bool Begin(const ReplyHead& head) override {
    if (head.status != 200) return false;
    announced_ = head.content_length > 0;
    int64_t total = announced_ ? head.content_length : kUnannouncedTotal;
    sealed_.reserve(base64::MaxDecodedLength(static_cast<size_t>(std::min(total, kMaxReserve))));
    tracked_.emplace(&pieces_, total);
    return true;
  }

  void Take(std::string_view piece) override {
    // The piece passes through a small buffer of its own, so that the decoded bytes fill
    // the reserved space exactly and never make it grow.
    text_.resize(piece.size());
    pieces_.Hold(piece);
    (void)tracked_->Read(text_.data(), piece.size());
    const size_t used = sealed_.size();
    sealed_.resize(used + base64::MaxDecodedLength(piece.size()));
    sealed_.resize(used + decoder_.Feed(text_, sealed_.data() + used));
  }

  // Whether a body was taken on (a failure after that broke the download off).
  bool began() const { return tracked_.has_value(); }

  // The sealed bytes of the whole body, after the transfer completed, or why the body was
  // no envelope text. Without an announced length the end only shows as one more read that
  // gives nothing; with one, the last piece ended the line.
  Result<std::string> Finish() {
    if (!announced_) {
      char unused;
      pieces_.Hold({});
      (void)tracked_->Read(&unused, 1);
    }
    if (Status decoded = decoder_.Finish(); !decoded.ok()) return decoded;
    return std::move(sealed_);
  }

 private:
  PieceSource pieces_;
  std::optional<TrackedReader> tracked_;
  bool announced_ = false;
  std::string text_;  // the latest piece
  base64::Decoder decoder_{base64::Alphabet::kUrlSafe};
  std::string sealed_;
};

// Decodes the key text, then opens the sealed bytes with it: the checks of Decrypt, in its
// order, once the envelope text has been decoded. Takes the bytes by value so that they are
// opened where they lie.
Result<std::string> OpenEnvelope(Result<std::string> sealed, std::string_view key_text,
                                 bool* key_valid) {
  Result<std::string> key_bytes = base64::Decode(key_text, base64::Alphabet::kUrlSafe);
  *key_valid = key_bytes.ok();
  if (!key_bytes.ok()) return key_bytes.status();
  crypto::SecretBytes key(std::move(*key_bytes));
  if (!sealed.ok()) return sealed.status();
  return crypto::Open(std::move(*sealed), key.view());
}

int Save(SecurePayload payload, OutputTarget& target) {
  Say("Done.\n");
  Result<std::string> saved = target.Save(payload.Filename, payload.Data);
  if (!saved.ok()) return Fail("Error writing file: " + saved.error() + "\n");
  Say("\n[SUCCESS] " + *saved + "\n");
  return 0;
}

}  // namespace

int Get(std::string_view server_url, std::string_view id, std::string_view key_text,
        const GetOptions& options) {
  Result<OutputTarget> target = OutputTarget::Choose(options.out);
  if (!target.ok()) return Fail("Error writing file: " + target.error() + "\n");
  Say("Connecting to Dead Drop...\n");
  EnvelopeSink sink;
  Result<ReplyHead> reply =
      HttpClient().Get(std::string(server_url) + "/download/" + std::string(id), &sink);
  if (!reply.ok()) {
    return Fail(std::string(sink.began() ? "\n" : "") + "Connection error: " + reply.error() +
                "\n");
  }
  if (reply->status != 200) return Fail("Error: File not found, expired, or already retrieved.\n");
  Result<std::string> sealed = sink.Finish();
  Say("Decrypting... ");
  bool key_valid = false;
  Result<std::string> plaintext = OpenEnvelope(std::move(sealed), key_text, &key_valid);
  if (!key_valid) return Fail("Error: Invalid key format.\n");
  if (!plaintext.ok()) return Fail("\nError: Decryption failed. Incorrect key?\n");
  Result<SecurePayload> payload = UnpackPayload(*plaintext);
  if (!payload.ok()) {
    Say("\nWarning: Legacy text format detected.\n");
    Status shown = target->ShowText(*plaintext);
    if (!shown.ok()) return Fail("Error writing file: " + shown.message() + "\n");
    return 0;
  }
  std::string().swap(*plaintext);  // frees it: the record's data now lives in the payload
  return Save(std::move(*payload), *target);
}

}  // namespace tavrin::client
