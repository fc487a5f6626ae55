// Every way tavrin escapes text, named by where the text goes. Each function says what its
// output guarantees; pick by destination, never by what happens to look alike:
//
//   terminal text  EscapeUnsafe  bare text a terminal shows exactly as its bytes say
//   log text       Quote         a double-quoted value inside a message or log line
//   JSON           json::AppendQuoted  a JSON string literal, safe inside HTML and JavaScript
//   HTML           HtmlEscape    text inside an HTML element or a quoted attribute
//   URL            PercentEscapeLoose / PercentDecode  %XX escapes (RFC 3986)
//
// All of them read UTF-8 the same way, through FirstUnit: overlong forms, surrogates and
// code points past U+10FFFF are not UTF-8, and each of their bytes stands alone.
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

// Whether all of `text` is well-formed UTF-8, by FirstUnit's rules.
bool IsValidUtf8(std::string_view text);

// Terminal text: `text` with every unsafe unit escaped, \xNN for a byte (a C0 control, DEL
// or a byte outside valid UTF-8) and \uNNNN for a C1 or bidirectional control code point.
// With keep_line_breaks, line feed and tab are left as they are. Everything else is copied,
// so the output never moves the cursor, changes the terminal's state or reorders what
// follows, and reads as the input wherever the input was harmless.
std::string EscapeUnsafe(std::string_view text, bool keep_line_breaks = false);

// The escape of one unsafe unit, as EscapeUnsafe writes it.
std::string EscapeUnit(const TextUnit& unit);

// Log text: `text` in double quotes, with backslash escapes, so a value inside a message
// shows exactly where it starts and ends and what it holds. "a\"b" for a"b; \a \b \t \n \v
// \f \r for those controls, \xNN for the other bytes below 0x20, for 0x7f and for bytes
// outside valid UTF-8, \uNNNN for C1 and bidirectional controls; every other character as
// it is. Like EscapeUnsafe, the output is safe for a terminal.
std::string Quote(std::string_view text);

// Shell: `text` as one word a POSIX shell reads back unchanged. Text made only of characters
// no shell acts on (letters, digits and - _ . / : = , + @ %) is left as it is; anything else,
// the empty word included, goes in single quotes, a quote inside as '\''.
std::string ShellWord(std::string_view text);

// HTML: `text` with & < > " and ' written as character references, safe inside an element
// and inside an attribute value in either kind of quotes. Nothing else changes.
std::string HtmlEscape(std::string_view text);

// URL: `text` with spaces and non-ASCII bytes written as %XX (upper-case digits), which may
// be typed (in an ID, say) but may not appear in a request line; everything else is left as
// written, escapes included.
std::string PercentEscapeLoose(std::string_view text);

// URL: the byte written by the escape that starts at text[i] (a "%"), or -1 when the two
// hexadecimal digits are missing.
int EscapedByte(std::string_view text, size_t i);

// URL: decodes %XX escapes into out (replacing its content). "+" stays "+". False when a "%"
// is not followed by two hexadecimal digits.
bool PercentDecode(std::string_view text, std::string* out);

namespace json {

// JSON: appends text as a JSON string literal, quotes included, writing "<", ">", "&",
// U+2028 and U+2029 as \u escapes, the short escapes for \b \t \n \f \r, \u00xx for other
// control bytes, and one \ufffd for each byte that is not part of valid UTF-8. The output is
// always valid UTF-8 and safe inside an HTML script element.
void AppendQuoted(std::string& out, std::string_view text);

}  // namespace json
}  // namespace tavrin
