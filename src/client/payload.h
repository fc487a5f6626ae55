// The payload record sealed inside an envelope: the file's base name and its bytes as JSON,
// laid out and limited as protocol/record.h says.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/status.h"
#include "protocol/record.h"

namespace tavrin::client {

struct SecurePayload {
  std::string Filename;
  std::string Data;
};

// {"filename":<name>,"data":<standard base64 of data>}, compact, no trailing line feed.
std::string PackPayload(std::string_view filename, std::string_view data);

// The length of PackPayload(filename, data) for data_size bytes of data.
size_t PackedPayloadSize(std::string_view filename, size_t data_size);

// PackPayload over bytes handed over in a buffer of their own, which becomes the record's:
// the bytes are encoded where they lie, never held twice, when the buffer's capacity holds
// PackedPayloadSize(filename, data.size()) + spare bytes (otherwise it grows once). The
// record keeps room for `spare` more bytes (sealing it in place adds 28).
std::string PackPayloadInPlace(std::string_view filename, std::string data, size_t spare);

// Reads a payload record; fails when the plaintext is not one (it is then legacy text).
Result<SecurePayload> UnpackPayload(std::string_view plaintext);

// Takes a record's data as it is decoded, for a caller that writes it out rather than hold
// it a second time beside the plaintext.
class DataSink {
 public:
  virtual ~DataSink() = default;
  // A later "data" member replaces what came before.
  virtual void Restart() = 0;
  virtual void Append(std::string_view bytes) = 0;
  // Appends to `out` the first `size` bytes appended since the last Restart (never more than
  // were appended), for a plaintext that turns out to be no record and is rebuilt from them.
  virtual Status CopyFront(size_t size, std::string& out) = 0;
};

// UnpackPayload, with the data handed to `sink` in pieces as it is decoded instead of kept in
// Data (left empty). The sink may be given data of a text that turns out not to be a record
// after all; only a successful result says that what it got is the record's data.
Result<SecurePayload> UnpackPayload(std::string_view plaintext, DataSink* sink);

// UnpackPayload over a plaintext that arrives in pieces: the pieces put together are the
// plaintext, and Finish gives exactly what UnpackPayload would, failures included. With
// keep_text, a plaintext that is no record (legacy text) can be had back whole afterwards,
// while a record's data is never held a second time beside what the sink got.
class PayloadStream {
 public:
  // `sink` as for UnpackPayload (null keeps the data in Data); it must outlive the stream.
  // `size_hint` is the plaintext's size when known, so that Data is reserved once.
  PayloadStream(DataSink* sink, bool keep_text, size_t size_hint = 0);
  ~PayloadStream();
  PayloadStream(const PayloadStream&) = delete;
  PayloadStream& operator=(const PayloadStream&) = delete;

  void Feed(std::string_view plaintext);
  Result<SecurePayload> Finish();
  // After Finish: the whole plaintext. REQUIRES: keep_text and a non-null sink.
  Result<std::string> Text();

 private:
  class Reader;
  std::unique_ptr<Reader> reader_;
};

}  // namespace tavrin::client
