// Padded base64 in the two RFC 4648 alphabets, with tavrin's decoding rules.
#pragma once

#include <string>
#include <string_view>

#include "common/status.h"

namespace tavrin::base64 {

enum class Alphabet {
  kStandard,  // "+" and "/" (RFC 4648 section 4): the payload record's data
  kUrlSafe,   // "-" and "_" (RFC 4648 section 5): key text and envelope text
};

// Encodes bytes with "=" padding.
std::string Encode(std::string_view bytes, Alphabet alphabet);

// Decodes padded text. Line feeds and carriage returns anywhere are skipped; the remaining
// length must be a multiple of 4; any other character outside the alphabet (including the
// other alphabet's two characters, or "=" before the end) is refused; leftover low bits of
// the last character are ignored; empty text gives no bytes.
Result<std::string> Decode(std::string_view text, Alphabet alphabet);

}  // namespace tavrin::base64
