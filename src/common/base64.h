// Padded base64 in the two RFC 4648 alphabets, with tavrin's decoding rules.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/status.h"

namespace tavrin::base64 {

enum class Alphabet {
  kStandard,  // "+" and "/" (RFC 4648 section 4): the payload record's data
  kUrlSafe,   // "-" and "_" (RFC 4648 section 5): key text and envelope text
};

// Length of the padded encoding of n bytes: 4 * ceil(n / 3).
constexpr size_t EncodedLength(size_t n) { return (n + 2) / 3 * 4; }

// Encodes bytes with "=" padding.
std::string Encode(std::string_view bytes, Alphabet alphabet);

// Appends the padded encoding of bytes to out, for callers that build one larger text
// (reserve EncodedLength(bytes.size()) beforehand to avoid a reallocation).
void AppendEncoded(std::string& out, std::string_view bytes, Alphabet alphabet);

// Decodes padded text. Line feeds and carriage returns anywhere are skipped; the remaining
// length must be a multiple of 4; any other character outside the alphabet (including the
// other alphabet's two characters, or "=" before the end) is refused; leftover low bits of
// the last character are ignored; empty text gives no bytes. A failure reads
// "illegal base64 data at input byte N", N counting from 0 in the text as given.
Result<std::string> Decode(std::string_view text, Alphabet alphabet);

}  // namespace tavrin::base64
