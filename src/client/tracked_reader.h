// A byte source that redraws a one-line progress bar each time it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "client/byte_source.h"

namespace tavrin::client {

// Wraps another source; every Read, whatever it returns, adds to BytesRead and redraws
// "\r\x1b[36mProgress: [====----...] 37.50%\x1b[0m" on `out`, ending the line when
// BytesRead reaches Total exactly. Beyond Total the bar stays full and shows the true
// percentage. `reader` and `out` must outlive the TrackedReader; it closes neither.
class TrackedReader : public ByteSource {
 public:
  TrackedReader(ByteSource* reader, int64_t total, std::FILE* out = stdout)
      : Reader(reader), Total(total), out_(out) {}

  ReadOutcome Read(char* buffer, size_t size) override;
  // What a Read that gave `count` bytes does, for bytes handed over rather than read (a
  // download's pieces): they need no copy to be counted and drawn. `reader` may be null
  // when only this is used.
  void Advance(size_t count);
  void printProgress();

  ByteSource* Reader;
  int64_t Total;  // > 0
  int64_t BytesRead = 0;

 private:
  std::FILE* out_;
};

}  // namespace tavrin::client
