// `tavrin get`: download an item once, open it with the key text, save or show what it holds.
#include <unistd.h>

#include <string>

#include "client/client.h"
#include "client/console.h"
#include "client/download_sink.h"
#include "client/file_io.h"
#include "client/http_client.h"
#include "client/key_input.h"
#include "client/output_target.h"
#include "client/payload.h"
#include "client/process_guard.h"
#include "client/reply_head.h"
#include "common/base64.h"
#include "common/escaping.h"
#include "crypto/envelope.h"
#include "protocol/exchange.h"
#include "protocol/item_id.h"
#include "protocol/record.h"

namespace tavrin::client {
namespace {

constexpr std::string_view kInvalidKey = "Error: Invalid key format.\n";
constexpr std::string_view kTooLarge =
    "\nError: The reply is larger than any item tavrin send makes.\n";

// The line for a failed write. The paths in `why` are the user's, but a file's name can hold
// terminal controls, so they are shown escaped.
std::string WritingFailed(std::string_view why) {
  return "Error writing file: " + EscapeUnsafe(why) + "\n";
}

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

// After a failed save of opened bytes: the item is gone from the relay, so the bytes must not
// go with the run. A whole, synced file that could not take its name stays under the name it
// was written as; bytes held in memory go to a private file in the user's temporary
// directory. Returns the error line and where the bytes are, if anywhere.
std::string SaveFailed(std::string_view why, std::string_view held, PendingFile* file) {
  std::string message = WritingFailed(why);
  std::string kept = file != nullptr ? file->Keep() : "";
  // When that fails too (the same full disk, say), the first failure is the one to report.
  if (kept.empty() && file == nullptr && !held.empty()) {
    Result<std::string> rescued = SavePrivately(held);
    if (rescued.ok()) kept = *rescued;
  }
  if (!kept.empty()) message += "Warning: The file is kept as " + EscapeUnsafe(kept) + "\n";
  return message;
}

// Plain text in place of a payload record. With no -out, it is shown where standard output
// was when the run began: exactly as it is, unless it goes to a terminal, which would act on
// its control bytes. With -out it goes where -out says, as a file would, so that a script
// never reads a success that wrote nothing.
int ShowLegacyText(std::string_view text, OutputTarget& target) {
  Say("\nWarning: Legacy text format detected.\n");
  if (target.named()) {
    Result<std::string> saved = target.Save("", text);
    if (!saved.ok()) return Fail(SaveFailed(saved.error(), text, nullptr));
    Say("\n[SUCCESS] " + *saved + "\n");
    return 0;
  }
  Status shown = target.ShowText(text);
  if (!shown.ok()) return Fail(SaveFailed(shown.message(), text, nullptr));
  return 0;
}

// Saves the payload's data, already in the download's file or held, then tells the user: the
// file is safe on disk before anything that could fail on a closed terminal.
int Save(const SecurePayload& payload, DownloadSink& download, OutputTarget& target) {
  Say("Done.\n");
  Result<std::string> saved = target.Save(payload.Filename, download.held_data(), download.file());
  std::string failure =
      saved.ok() ? "" : SaveFailed(saved.error(), download.held_data(), download.file());
  download.Discard();
  if (!saved.ok()) return Fail(failure);
  Say("\n[SUCCESS] " + *saved + "\n");
  return 0;
}

// Judges what the download opened on the fly. Nothing of it is shown, saved or left behind
// unless the tag at the end of the text checked: until then the record's data sits in a
// file beside its final name (removed on failure) or in memory.
int OpenAndSave(DownloadSink& download, OutputTarget& target) {
  Say("Decrypting... ");
  if (Status opened = download.Authenticate(); !opened.ok()) {
    const bool damaged = download.Damaged(opened);
    download.Discard();
    if (damaged) return Fail("\nError: Decryption failed. The item is damaged.\n");
    return Fail("\nError: Decryption failed. Incorrect key?\n");
  }
  Result<SecurePayload> payload = download.Record();
  if (payload.ok()) return Save(*payload, download, target);
  Result<std::string> text = download.Text();
  download.Discard();  // removed: nothing in it counts
  if (!text.ok()) return Fail(WritingFailed(text.error()));
  int status = ShowLegacyText(*text, target);
  crypto::Cleanse(*text);
  return status;
}

int Download(std::string_view url, const crypto::SecretBytes& key, const HttpOptions& options,
             OutputTarget& target) {
  Say("Connecting to Dead Drop...\n");
  // Nothing is burnt when nothing could be shown.
  if (Status shown = OutputStatus(); !shown.ok()) return FailOutput(shown);
  // No reply to a download is longer than the longest envelope text `send` makes.
  DownloadSink sink(protocol::kMaxEnvelopeSize, key.view(), target);
  HttpOptions http_options = options;
  HeldSignalCancellation held_signals;
  if (http_options.cancel == nullptr) http_options.cancel = &held_signals;
  Result<ReplyHead> reply = HttpClient(std::move(http_options)).Get(url, &sink);
  if (!reply.ok() || reply->status != 200) sink.Discard();
  if (sink.too_large()) return Fail(kTooLarge);
  if (!reply.ok()) {
    return Fail(std::string(sink.began() ? "\n" : "") + "Connection error: " + reply.error() +
                "\n");
  }
  // A relay that failed (its store down, say) may still hold the item: telling the receiver
  // it is gone would read as interception.
  if (reply->status >= 500 && reply->status <= 599) {
    return Fail("Error: The relay had a problem (" + ShownStatusText(reply->status_text) +
                "); the drop may still be there. Try again later.\n");
  }
  if (reply->status != 200) return Fail("Error: File not found, expired, or already retrieved.\n");
  sink.EndOfBody();
  return OpenAndSave(sink, target);
}

}  // namespace

int Get(std::string_view server_url, std::string_view id, std::string_view key_text,
        const GetOptions& options) {
  HardenProcess();
  // First, so that with "-out -" every line of the dialogue goes to standard error.
  Result<OutputTarget> target = OutputTarget::Choose(options.out);
  if (!target.ok()) return Fail(WritingFailed(target.error()));
  if (!protocol::IsPasteSafeItemId(id)) return Fail("Error: Invalid ID format.\n");
  Result<crypto::SecretBytes> key = KeyFrom(key_text);
  if (!key.ok()) return Fail(kInvalidKey);
  int status =
      Download(std::string(server_url) + std::string(protocol::kDownloadPath) + std::string(id),
               *key, options.http, *target);
  // Whatever happened, the user must have seen it; the file, if any, is already saved.
  if (Status shown = OutputStatus(); !shown.ok()) return FailOutput(shown);
  return status;
}

}  // namespace tavrin::client
