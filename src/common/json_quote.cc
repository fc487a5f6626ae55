// The JSON string writer: HTML-safe escapes, and one U+FFFD escape for every byte that is not
// part of valid UTF-8, so the output is always valid UTF-8 whatever name it was given.
#include "common/escaping.h"

namespace tavrin::json {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// ASCII bytes copied as they are; the rest of ASCII needs an escape.
bool IsPlainAscii(unsigned char b) {
  return b >= 0x20 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&';
}

void AppendAsciiEscape(std::string& out, unsigned char b) {
  switch (b) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
  }
  // Other control bytes, and "<", ">" and "&" so the text is safe inside HTML.
  const char escape[] = {'\\', 'u', '0', '0', kHexDigits[b >> 4], kHexDigits[b & 0xf]};
  out.append(escape, sizeof escape);
}

// U+2028 and U+2029 end lines in JavaScript, so they are escaped too.
bool IsLineOrParagraphSeparator(char32_t code) { return code == 0x2028 || code == 0x2029; }

}  // namespace

void AppendQuoted(std::string& out, std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  out.reserve(out.size() + n + 2);
  out.push_back('"');
  size_t copy_from = 0;  // start of the bytes that need no escape, copied in one append
  size_t i = 0;
  while (i < n) {
    size_t length = 1;
    if (s[i] < 0x80) {
      if (IsPlainAscii(s[i])) {
        ++i;
        continue;
      }
      out.append(text, copy_from, i - copy_from);
      AppendAsciiEscape(out, s[i]);
    } else {
      const TextUnit unit = FirstUnit(text.substr(i));
      length = unit.length;
      if (unit.valid && !IsLineOrParagraphSeparator(unit.code)) {
        i += length;
        continue;
      }
      out.append(text, copy_from, i - copy_from);
      if (!unit.valid) {
        out += "\\ufffd";
      } else {
        out += unit.code == 0x2028 ? "\\u2028" : "\\u2029";
      }
    }
    i += length;
    copy_from = i;
  }
  out.append(text, copy_from, n - copy_from);
  out.push_back('"');
}

}  // namespace tavrin::json
