// `tavrin get`: download an item once, open it with the key text, save or show what it holds.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "client/client.h"
#include "client/console.h"
#include "client/file_io.h"
#include "client/http_client.h"
#include "client/key_input.h"
#include "client/naming.h"
#include "client/output_target.h"
#include "client/payload.h"
#include "client/process_guard.h"
#include "client/tracked_reader.h"
#include "common/base64.h"
#include "crypto/envelope.h"

namespace tavrin::client {
namespace {

// The progress line's total when the reply does not announce its length.
constexpr int64_t kUnannouncedTotal = 10485760;

constexpr std::string_view kInvalidKey = "Error: Invalid key format.\n";
constexpr std::string_view kTooLarge =
    "\nError: The reply is larger than any item tavrin send makes.\n";

// The longest envelope text `send` can make: no reply to a download is longer.
size_t MaxEnvelopeTextLength() {
  return base64::EncodedLength(MaxPackedPayloadSize() + crypto::kSealedOverhead);
}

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
  explicit EnvelopeSink(size_t limit) : limit_(limit) {}

  bool Begin(const ReplyHead& head) override {
    if (head.status != 200) return false;
    announced_ = head.content_length > 0;
    int64_t total = announced_ ? head.content_length : kUnannouncedTotal;
    // Room for the largest item up front, whatever the relay announces: the buffer never
    // grows (and is never copied) while the item arrives, and pages never written cost no
    // memory.
    sealed_.reserve(base64::MaxDecodedLength(limit_));
    tracked_.emplace(&pieces_, total);
    return true;
  }

  Status Take(std::string_view piece) override {
    received_ += piece.size();
    if (received_ > limit_) {
      too_large_ = true;
      return Status::Error("reply larger than any item");
    }
    // The piece passes through a small buffer of its own, so that the decoded bytes fill
    // the reserved space exactly and never make it grow.
    text_.resize(piece.size());
    pieces_.Hold(piece);
    (void)tracked_->Read(text_.data(), piece.size());
    const size_t used = sealed_.size();
    sealed_.resize(used + base64::MaxDecodedLength(piece.size()));
    sealed_.resize(used + decoder_.Feed(text_, sealed_.data() + used));
    return Status();
  }

  // Whether a body was taken on (a failure after that broke the download off).
  bool began() const { return tracked_.has_value(); }
  // Whether the body passed the limit, which stopped the download.
  bool too_large() const { return too_large_; }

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
  const size_t limit_;  // the most text a body may bring
  size_t received_ = 0;
  bool too_large_ = false;
  PieceSource pieces_;
  std::optional<TrackedReader> tracked_;
  bool announced_ = false;
  std::string text_;  // the latest piece
  base64::Decoder decoder_{base64::Alphabet::kUrlSafe};
  std::string sealed_;
};

// The key from its text, or nothing when the text is not key text for a key AES takes:
// checked before the relay is asked, which burns the item, so a key mangled in a copy and
// paste costs nothing.
Result<crypto::SecretBytes> DecodeKey(std::string_view key_text) {
  Result<std::string> bytes = base64::Decode(key_text, base64::Alphabet::kUrlSafe);
  if (!bytes.ok()) return bytes.status();
  crypto::SecretBytes key(std::move(*bytes));
  if (key.size() != 16 && key.size() != 24 && key.size() != 32) {
    return Status::Error("key of " + std::to_string(key.size()) + " bytes");
  }
  return key;
}

// The key as given, or read from standard input when given as "-".
Result<crypto::SecretBytes> KeyFrom(std::string_view key_arg) {
  if (key_arg == "-") {
    Result<crypto::SecretBytes> typed = ReadKeyLine(STDIN_FILENO);
    if (!typed.ok()) return typed.status();
    return DecodeKey(typed->view());
  }
  return DecodeKey(key_arg);
}

// Plain text in place of a payload record, where standard output was when the run began:
// exactly as it is, unless it goes to a terminal, which would act on its control bytes.
int ShowLegacyText(std::string_view text, OutputTarget& target) {
  Say("\nWarning: Legacy text format detected.\n");
  Status shown = target.ShowText(text);
  if (!shown.ok()) return Fail("Error writing file: " + shown.message() + "\n");
  return 0;
}

// Hands the record's data to a file that waits beside its final name.
class PendingFileSink : public DataSink {
 public:
  explicit PendingFileSink(PendingFile* file) : file_(file) {}
  void Restart() override { file_->Restart(); }
  void Append(std::string_view bytes) override { file_->Append(bytes); }

 private:
  PendingFile* file_;
};

// Saves the payload's data (already in `pending` when there is one), then tells the user:
// the file is safe on disk before anything that could fail on a closed terminal.
int Save(SecurePayload payload, PendingFile* pending, OutputTarget& target) {
  Say("Done.\n");
  Result<std::string> saved = target.Save(payload.Filename, payload.Data, pending);
  crypto::Cleanse(payload.Data);
  if (!saved.ok()) return Fail("Error writing file: " + saved.error() + "\n");
  Say("\n[SUCCESS] " + *saved + "\n");
  return 0;
}

// Opens the sealed bytes and saves or shows what they hold. The record's data is decoded
// straight into a file where it will land, so it is never held beside the plaintext; only
// opened bytes, whose tag has checked, reach it. Where no file can be made there, or the data
// goes to standard output, it is held and written (or the failure reported) when saved.
int OpenAndSave(std::string sealed, const crypto::SecretBytes& key, OutputTarget& target) {
  Say("Decrypting... ");
  Result<std::string> plaintext = crypto::Open(std::move(sealed), key.view());
  if (!plaintext.ok()) return Fail("\nError: Decryption failed. Incorrect key?\n");
  Result<std::unique_ptr<PendingFile>> pending = Status::Error("standard output");
  if (!target.to_standard_output()) pending = PendingFile::Create(target.Near());
  PendingFile* file = pending.ok() ? pending->get() : nullptr;
  PendingFileSink sink(file);
  Result<SecurePayload> payload = UnpackPayload(*plaintext, file ? &sink : nullptr);
  if (!payload.ok()) {
    if (pending.ok()) pending->reset();  // removed: nothing in it counts
    int status = ShowLegacyText(*plaintext, target);
    crypto::Cleanse(*plaintext);
    return status;
  }
  crypto::Cleanse(*plaintext);
  return Save(std::move(*payload), file, target);
}

int Download(std::string_view url, const crypto::SecretBytes& key, const HttpOptions& options,
             OutputTarget& target) {
  Say("Connecting to Dead Drop...\n");
  // Nothing is burnt when nothing could be shown.
  if (Status shown = OutputStatus(); !shown.ok()) return FailOutput(shown);
  EnvelopeSink sink(MaxEnvelopeTextLength());
  Result<ReplyHead> reply = HttpClient(options).Get(url, &sink);
  if (sink.too_large()) return Fail(kTooLarge);
  if (!reply.ok()) {
    return Fail(std::string(sink.began() ? "\n" : "") + "Connection error: " + reply.error() +
                "\n");
  }
  if (reply->status != 200) return Fail("Error: File not found, expired, or already retrieved.\n");
  Result<std::string> sealed = sink.Finish();
  if (!sealed.ok()) {
    Say("Decrypting... ");
    return Fail("\nError: Decryption failed. Incorrect key?\n");
  }
  return OpenAndSave(std::move(*sealed), key, target);
}

}  // namespace

int Get(std::string_view server_url, std::string_view id, std::string_view key_text,
        const GetOptions& options) {
  HardenProcess();
  // First, so that with "-out -" every line of the dialogue goes to standard error.
  Result<OutputTarget> target = OutputTarget::Choose(options.out);
  if (!target.ok()) return Fail("Error writing file: " + target.error() + "\n");
  if (!IsItemId(id)) return Fail("Error: Invalid ID format.\n");
  Result<crypto::SecretBytes> key = KeyFrom(key_text);
  if (!key.ok()) return Fail(kInvalidKey);
  int status = Download(std::string(server_url) + "/download/" + std::string(id), *key,
                        options.http, *target);
  // Whatever happened, the user must have seen it; the file, if any, is already saved.
  if (Status shown = OutputStatus(); !shown.ok()) return FailOutput(shown);
  return status;
}

}  // namespace tavrin::client
