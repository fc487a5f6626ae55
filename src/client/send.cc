// `tavrin send`: seal one file under a fresh key, upload the envelope text, show the ID and key.
#include <sys/stat.h>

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
#include "client/tracked_reader.h"
#include "common/base64.h"
#include "common/file_error.h"
#include "crypto/envelope.h"

namespace tavrin::client {
namespace {

constexpr size_t kMaxFileSize = 10485760;
constexpr std::string_view kTooLarge = "Error: File exceeds 10MB limit.\n";
constexpr size_t kMaxIdReserve = 64 * 1024;

// Takes the body of a 200 reply: the item ID.
class IdSink : public ReplySink {
 public:
  bool Begin(const ReplyHead& head) override {
    if (head.status != 200) return false;
    if (head.content_length > 0) {
      id_.reserve(std::min(static_cast<size_t>(head.content_length), kMaxIdReserve));
    }
    return true;
  }
  void Take(std::string_view piece) override { id_.append(piece); }
  const std::string& id() const { return id_; }

 private:
  std::string id_;
};

// A failing random source leaves nothing sensible to do; it is no user error either.
int Abandon(const Status& why) {
  std::fflush(stdout);
  std::fprintf(stderr, "tavrin: cannot seal the file: %s\n", why.message().c_str());
  return 2;
}

int Announce(std::string_view server_url, const std::string& id, const crypto::SecretBytes& key,
             bool print_link) {
  std::string key_text = base64::Encode(key.view(), base64::Alphabet::kUrlSafe);
  Say("\n[SECURE DROP CREATED]\nID:  " + id + "\nKEY: " + key_text +
      "\n\nTo retrieve:\ntavrin get -id " + id + " -key " + key_text + "\n");
  if (print_link) Say(BrowserLink(server_url, id, key_text) + "\n");
  return 0;
}

// Sends the envelope text of `sealed`, encoding it as the HTTP client reads it.
int Upload(std::string_view server_url, std::string sealed, const crypto::SecretBytes& key,
           bool print_link) {
  Say("Uploading to Dead Drop...\n");
  EnvelopeSource source(std::move(sealed));
  TrackedReader tracked(&source, source.size());
  IdSink sink;
  HttpClient http;
  Result<ReplyHead> reply =
      http.Post(std::string(server_url) + "/upload", "text/plain", &tracked, &sink);
  if (!reply.ok()) return Fail("\nConnection error: " + reply.error() + "\n");
  if (reply->status != 200) return Fail("\nServer Error: " + reply->status_text + "\n");
  return Announce(server_url, sink.id(), key, print_link);
}

}  // namespace

int Send(std::string_view server_url, std::string_view path_text, bool print_link) {
  std::string path(path_text);
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    return Fail("Error: File not found: " + FileError("stat", path, errno).message() + "\n");
  }
  if (static_cast<uint64_t>(info.st_size) > kMaxFileSize) return Fail(kTooLarge);
  std::string name = BaseName(path);
  Say("Reading " + name + "...\n");
  // One buffer serves from the file's bytes to the sealed record: it is read with room for
  // the record around them, and the record with room for the nonce and tag.
  const size_t size = static_cast<size_t>(info.st_size);
  const size_t spare = PackedPayloadSize(name, size) - size + crypto::kSealedOverhead;
  Result<std::string> data = ReadWholeFile(path, kMaxFileSize, spare);
  if (!data.ok()) return Fail("Error: Cannot read file: " + data.error() + "\n");
  if (data->size() > kMaxFileSize) return Fail(kTooLarge);  // it grew, or never ends
  std::string json = PackPayloadInPlace(name, std::move(*data), crypto::kSealedOverhead);
  Say("Encrypting... ");
  Result<crypto::SecretBytes> key = crypto::GenerateKey();
  if (!key.ok()) return Abandon(key.status());
  Result<std::string> sealed = crypto::Seal(std::move(json), key->view());
  if (!sealed.ok()) return Abandon(sealed.status());
  Say("Done.\n");
  return Upload(server_url, std::move(*sealed), *key, print_link);
}

}  // namespace tavrin::client
