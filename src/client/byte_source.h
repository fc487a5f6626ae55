// Where a request body comes from: read piece by piece, so that a large body is never held
// twice and its progress can be drawn as it goes.
#pragma once

#include <cstddef>

#include "common/status.h"

namespace tavrin::client {

// What one read gave: a count of bytes, and whether the source is exhausted or failed.
struct ReadOutcome {
  size_t count = 0;
  bool end = false;  // no more data will come
  Status error;      // the source failed
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual ReadOutcome Read(char* buffer, size_t size) = 0;
};

}  // namespace tavrin::client
