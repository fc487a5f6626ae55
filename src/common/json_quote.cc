// The JSON string writer: HTML-safe escapes, and one U+FFFD escape for every byte that is not
// part of valid UTF-8, so the output is always valid UTF-8 whatever name it was given.
#include "common/json.h"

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

// Length of the well-formed UTF-8 sequence (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF) that starts s[0] (a byte >= 0x80), or 0 when there is none.
size_t Utf8SequenceLength(const unsigned char* s, size_t available) {
  const unsigned char lead = s[0];
  size_t length;
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xbf;
  if (lead < 0xc2) {
    return 0;  // a continuation byte, or the lead of an overlong two-byte form
  } else if (lead < 0xe0) {
    length = 2;
  } else if (lead < 0xf0) {
    length = 3;
    if (lead == 0xe0) second_min = 0xa0;  // overlong
    if (lead == 0xed) second_max = 0x9f;  // surrogates U+D800..U+DFFF
  } else if (lead < 0xf5) {
    length = 4;
    if (lead == 0xf0) second_min = 0x90;  // overlong
    if (lead == 0xf4) second_max = 0x8f;  // above U+10FFFF
  } else {
    return 0;
  }
  if (available < length || s[1] < second_min || s[1] > second_max) return 0;
  for (size_t k = 2; k < length; ++k) {
    if ((s[k] & 0xc0) != 0x80) return 0;
  }
  return length;
}

// U+2028 and U+2029 end lines in JavaScript, so they are escaped too.
bool IsLineOrParagraphSeparator(const unsigned char* s, size_t length) {
  return length == 3 && s[0] == 0xe2 && s[1] == 0x80 && (s[2] == 0xa8 || s[2] == 0xa9);
}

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
      length = Utf8SequenceLength(s + i, n - i);
      if (length != 0 && !IsLineOrParagraphSeparator(s + i, length)) {
        i += length;
        continue;
      }
      out.append(text, copy_from, i - copy_from);
      if (length == 0) {
        out += "\\ufffd";
        length = 1;
      } else {
        out += s[i + 2] == 0xa8 ? "\\u2028" : "\\u2029";
      }
    }
    i += length;
    copy_from = i;
  }
  out.append(text, copy_from, n - copy_from);
  out.push_back('"');
}

}  // namespace tavrin::json
