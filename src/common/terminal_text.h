// Text that reaches a terminal from outside: which characters a terminal would act on, or
// would show as something other than what the bytes say, and their escaped forms.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin {

// The character at the start of a non-empty text.
struct TextUnit {
  size_t length = 0;    // bytes it takes: 1 for a byte that begins no valid UTF-8 sequence
  char32_t code = 0;    // its code point; for an invalid byte, the byte's value
  bool valid = false;   // whether it is a well-formed UTF-8 sequence
  bool unsafe = false;  // C0 control, DEL, C1 control, bidirectional control or invalid byte
};

// Reads the first character of `text`, which must not be empty. Overlong forms, surrogates
// and code points past U+10FFFF are invalid: each of their bytes is a unit of its own.
TextUnit FirstUnit(std::string_view text);

// `text` with every unsafe unit escaped: \xNN for a byte (a C0 control, DEL or a byte outside
// valid UTF-8) and \uNNNN for a C1 or bidirectional control code point. With
// keep_line_breaks, line feed and tab are left as they are. Everything else is copied.
std::string EscapeUnsafe(std::string_view text, bool keep_line_breaks = false);

// The escape of one unsafe unit, as EscapeUnsafe writes it.
std::string EscapeUnit(const TextUnit& unit);

}  // namespace tavrin
