// `tavrin send`: seal one file under a fresh key, upload the envelope text, show the ID and key.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "client/client.h"
#include "client/console.h"
#include "client/envelope_source.h"
#include "client/file_io.h"
#include "client/http_client.h"
#include "client/link.h"
#include "client/naming.h"
#include "client/payload.h"
#include "client/piped_input.h"
#include "client/process_guard.h"
#include "client/reply_head.h"
#include "client/tracked_reader.h"
#include "common/base64.h"
#include "common/escaping.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "crypto/envelope.h"
#include "protocol/exchange.h"
#include "protocol/expire_after.h"
#include "protocol/item_id.h"
#include "protocol/record.h"

namespace tavrin::client {
namespace {

using protocol::kMaxFileSize;

constexpr std::string_view kTooLarge = "Error: File exceeds 10MB limit.\n";
constexpr std::string_view kNotAnId = "\nServer Error: the reply is not an item ID\n";

// Takes the body of a 200 reply: the item ID, which can never be longer than the longest ID.
class IdSink : public ReplySink {
 public:
  bool Begin(const ReplyHead& head) override { return head.status == 200; }
  Status Take(std::string_view piece) override {
    if (piece.size() > protocol::kMaxItemIdLength - id_.size()) {
      too_long_ = true;
      return Status::Error("reply longer than any item ID");
    }
    id_.append(piece);
    return Status();
  }
  const std::string& id() const { return id_; }
  bool too_long() const { return too_long_; }

 private:
  std::string id_;
  bool too_long_ = false;
};

// A failing random source leaves nothing sensible to do; it is no user error either.
int Abandon(const Status& why) {
  std::fflush(stdout);
  std::fprintf(stderr, "tavrin: cannot seal the file: %s\n", why.message().c_str());
  return 1;
}

// The key text is made here from the URL-safe alphabet, which no shell acts on; the ID is
// the relay's, and any ID check lets through characters (such as a leading "~") that a shell
// would expand when the line is pasted.
int Announce(std::string_view server_url, const std::string& id, const crypto::SecretBytes& key,
             bool print_link) {
  crypto::SecretBytes key_text(base64::Encode(key.view(), base64::Alphabet::kUrlSafe));
  crypto::SecretBytes lines("\n[SECURE DROP CREATED]\nID:  " + id + "\nKEY: " +
                            std::string(key_text.view()) + "\n\nTo retrieve:\ntavrin get -id " +
                            ShellWord(id) + " -key " + std::string(key_text.view()) + "\n");
  Say(lines.view());
  if (print_link) {
    crypto::SecretBytes link(BrowserLink(server_url, id, key_text.view()) + "\n");
    Say(link.view());
  }
  if (Status shown = OutputStatus(); !shown.ok()) return FailOutput(shown);
  return 0;
}

// Sends the envelope text of `sealed`, encoding it as the HTTP client reads it.
int Upload(std::string_view server_url, std::string sealed, const crypto::SecretBytes& key,
           const SendOptions& options) {
  Say("Uploading to Dead Drop...\n");
  // Nothing goes to the relay when the key could never be shown.
  if (Status shown = OutputStatus(); !shown.ok()) return FailOutput(shown);
  EnvelopeSource source(std::move(sealed));
  TrackedReader tracked(&source, source.size());
  IdSink sink;
  HttpOptions http_options = options.http;
  HeldSignalCancellation held_signals;
  if (http_options.cancel == nullptr) http_options.cancel = &held_signals;
  if (options.expire_after)
    http_options.body_headers = {protocol::ExpireAfterLine(*options.expire_after)};
  HttpClient http(std::move(http_options));
  Result<ReplyHead> reply = http.Post(std::string(server_url) + std::string(protocol::kUploadPath),
                                      "text/plain", &tracked, &sink);
  if (sink.too_long()) return Fail(kNotAnId);
  if (!reply.ok()) return Fail("\nConnection error: " + reply.error() + "\n");
  if (reply->status != 200)
    return Fail("\nServer Error: " + ShownStatusText(reply->status_text) + "\n");
  // The ID goes into a line the user pastes into a shell: only an ID's characters may.
  if (!protocol::IsPasteSafeItemId(sink.id())) return Fail(kNotAnId);
  return Announce(server_url, sink.id(), key, options.print_link);
}

// Packs `data` under `name`, seals it under a fresh key and uploads it.
int SealAndUpload(std::string_view server_url, std::string_view name, std::string data,
                  const SendOptions& options) {
  std::string json = PackPayloadInPlace(name, std::move(data), crypto::kSealedOverhead);
  Say("Encrypting... ");
  Result<crypto::SecretBytes> key = crypto::GenerateKey();
  if (!key.ok()) return Abandon(key.status());
  Result<std::string> sealed = crypto::Seal(std::move(json), key->view());
  if (!sealed.ok()) return Abandon(sealed.status());
  Say("Done.\n");
  return Upload(server_url, std::move(*sealed), *key, options);
}

// `send -file -`: the bytes come from a pipe, with no size known before they are read.
int SendStandardInput(std::string_view server_url, const std::string& name,
                      const SendOptions& options) {
  if (!RefuseTerminal(STDIN_FILENO).ok()) {
    return Fail("Error: Standard input is a terminal; pipe the file in or name it with -file.\n");
  }
  Say("Reading standard input...\n");
  // Room for the sealed record of the largest input, as for a file of known size: the bytes
  // are packed and sealed where they were read, never copied.
  const size_t room = PackedPayloadSize(name, kMaxFileSize) + crypto::kSealedOverhead;
  Result<std::string> data = ReadPipedInput(STDIN_FILENO, kMaxFileSize, room);
  if (!data.ok()) return Fail("Error: Cannot read file: " + data.error() + "\n");
  if (data->size() > kMaxFileSize) return Fail(kTooLarge);
  return SealAndUpload(server_url, name, std::move(*data), options);
}

}  // namespace

int Send(std::string_view server_url, std::string_view path_text, const SendOptions& options) {
  HardenProcess();
  const bool piped = path_text == "-";
  std::string name = !options.name.empty() ? std::string(options.name)
                     : piped               ? std::string(kStandardInputName)
                                           : BaseName(path_text);
  // Refused before anything is read or sent: a default relay would refuse the upload, and no
  // receiver could save the name whole.
  if (name.size() > protocol::kMaxNameLength) return Fail("Error: File name too long.\n");
  if (piped) return SendStandardInput(server_url, name, options);
  std::string path(path_text);
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    return Fail("Error: File not found: " + EscapeUnsafe(FileError("stat", path, errno).message()) +
                "\n");
  }
  if (static_cast<uint64_t>(info.st_size) > kMaxFileSize) return Fail(kTooLarge);
  // A path is shown escaped: a file's name can hold anything but "/" and NUL, terminal
  // controls included.
  Say("Reading " + EscapeUnsafe(BaseName(path)) + "...\n");
  // One buffer serves from the file's bytes to the sealed record: it is read with room for
  // the record around them, and the record with room for the nonce and tag.
  const size_t size = static_cast<size_t>(info.st_size);
  const size_t spare = PackedPayloadSize(name, size) - size + crypto::kSealedOverhead;
  Result<std::string> data = ReadWholeFile(path, kMaxFileSize, spare);
  if (!data.ok()) return Fail("Error: Cannot read file: " + EscapeUnsafe(data.error()) + "\n");
  if (data->size() > kMaxFileSize) return Fail(kTooLarge);  // it grew, or never ends
  return SealAndUpload(server_url, name, std::move(*data), options);
}

}  // namespace tavrin::client
