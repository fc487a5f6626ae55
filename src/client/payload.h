// The payload record sealed inside an envelope: the file's base name and its bytes as JSON.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/status.h"

namespace tavrin::client {

struct SecurePayload {
  std::string Filename;
  std::string Data;
};

// {"filename":<name>,"data":<standard base64 of data>}, compact, no trailing line feed. The
// text has room for `spare` more bytes, so that it can grow that much without being copied
// (sealing it in place adds crypto::kSealedOverhead).
std::string PackPayload(std::string_view filename, std::string_view data, size_t spare = 0);

// Reads a payload record; fails when the plaintext is not one (it is then legacy text).
Result<SecurePayload> UnpackPayload(std::string_view plaintext);

}  // namespace tavrin::client
