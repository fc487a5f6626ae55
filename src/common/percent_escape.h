// %XX escapes of URLs (RFC 3986), read the same way by the relay's router and the client's
// link parser.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin {

// The byte written by the escape that starts at text[i] (a "%"), or -1 when the two
// hexadecimal digits are missing.
int EscapedByte(std::string_view text, size_t i);

// Decodes %XX escapes into out (replacing its content). "+" stays "+". False when a "%" is
// not followed by two hexadecimal digits.
bool PercentDecode(std::string_view text, std::string* out);

}  // namespace tavrin
