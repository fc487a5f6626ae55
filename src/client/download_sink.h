// The body of a download, opened while it arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/data_sinks.h"
#include "client/file_io.h"
#include "client/http_client.h"
#include "client/output_target.h"
#include "client/payload.h"
#include "client/tracked_reader.h"
#include "crypto/envelope_opener.h"

namespace tavrin::client {

// Takes the body of a 200 reply, the envelope text, through the progress line, and opens it
// on the fly: decoded, decrypted and read as a payload record piece by piece, the record's
// data going straight to where it will land (a file beside its final name, or memory for
// standard output or where no such file can be made). Only the current piece is ever held of
// the text, the sealed bytes and the plaintext.
//
// Nothing the sink holds counts until Authenticate succeeds: the tag ends the text. The file
// is only renamed into place by the caller after that, and is removed when the sink goes.
class DownloadSink : public ReplySink {
 public:
  // `limit` is the most text a body may bring; `key` and `target` must outlive the sink.
  DownloadSink(size_t limit, std::string_view key, const OutputTarget& target);

  bool Begin(const ReplyHead& head) override;
  Status Take(std::string_view piece) override;

  // Whether a body was taken on (a failure after that broke the download off).
  bool began() const { return progress_.has_value(); }
  // Whether the body passed the limit, which stopped the download.
  bool too_large() const { return too_large_; }

  // The transfer completed: without an announced length the end only shows as one more read
  // that gives nothing; with one, the last piece ended the line.
  void EndOfBody();
  // Whether the whole body was envelope text sealed under the key (Decrypt's checks).
  Status Authenticate();
  // Whether `failure`, Authenticate's, shows the body to be no envelope at all (not the URL-
  // safe base64 it must be, or too short to hold a nonce and a tag) rather than one sealed
  // under another key.
  bool Damaged(const Status& failure) const;
  // After Authenticate: the record, or why the plaintext is no record.
  Result<SecurePayload> Record();
  // After Record failed: the plaintext whole, to be shown as legacy text.
  Result<std::string> Text();
  // The file that holds the record's data, or null when the data is held (held_data()).
  PendingFile* file() const { return file_.get(); }
  std::string_view held_data() const { return held_ ? held_->bytes() : std::string_view(); }
  // Drops whatever was written or held.
  void Discard();

 private:
  const size_t limit_;
  const OutputTarget& target_;
  size_t received_ = 0;
  bool too_large_ = false;
  bool announced_ = false;
  std::optional<TrackedReader> progress_;
  crypto::EnvelopeOpener opener_;
  std::unique_ptr<PendingFile> file_;
  std::unique_ptr<DataSink> data_;
  HeldData* held_ = nullptr;  // data_, when the data is held
  std::unique_ptr<PayloadStream> payload_;
};

}  // namespace tavrin::client
