// The envelope text of an upload, written as it is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "client/byte_source.h"
#include "common/base64.h"

namespace tavrin::client {

// Owns sealed bytes and hands out their envelope text (URL-safe padded base64) in pieces of
// whatever size the reader asks for, so the text of a large item is never held whole. The
// pieces put together are exactly the text Encrypt would have returned.
class EnvelopeSource : public ByteSource {
 public:
  explicit EnvelopeSource(std::string sealed);
  EnvelopeSource(const EnvelopeSource&) = delete;
  EnvelopeSource& operator=(const EnvelopeSource&) = delete;

  // The envelope text's length in bytes.
  int64_t size() const { return static_cast<int64_t>(base64::EncodedLength(sealed_.size())); }

  // Never fails; `end` is set once the whole text has been handed out.
  ReadOutcome Read(char* buffer, size_t size) override;

 private:
  std::string sealed_;
  base64::Encoder encoder_;  // reads sealed_, so it is declared after it
};

}  // namespace tavrin::client
