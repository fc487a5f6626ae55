// The payload record sealed inside an envelope: the file's base name and its bytes as JSON.
#pragma once

#include <string>
#include <string_view>

#include "common/status.h"

namespace tavrin::client {

struct SecurePayload {
  std::string Filename;
  std::string Data;
};

// {"filename":<name>,"data":<standard base64 of data>}, compact, no trailing line feed.
std::string PackPayload(std::string_view filename, std::string_view data);

// Reads a payload record; fails when the plaintext is not one (it is then legacy text).
Result<SecurePayload> UnpackPayload(std::string_view plaintext);

}  // namespace tavrin::client
