/*
 * Escapes and decodes text for terminals, logs, shells, HTML and URLs. The functions that judge
 * whole characters loop over FirstUnit, removing the length it reports each time, and so agree on
 * what counts as valid UTF-8 and what is unsafe. The others go byte by byte, which cannot split a
 * character wrongly because every byte of a multi-byte UTF-8 sequence is 0x80 or above and the
 * characters they look for are ASCII.
 */
#include "common/escaping.h"

#include <algorithm>
#include <cstdio>

namespace tavrin {
namespace {

bool IsBidiControl(char32_t code) {
  return (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069) ||
         code == 0x200e || code == 0x200f || code == 0x061c;
}

bool IsUnsafeCode(char32_t code) {
  return code < 0x20 || code == 0x7f || (code >= 0x80 && code <= 0x9f) || IsBidiControl(code);
}

// A length of 1 makes the caller's loop move on by a single byte, so the bytes after a broken lead
// are judged afresh.
TextUnit InvalidByte(unsigned char byte) { return {1, byte, false, true}; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

TextUnit FirstUnit(std::string_view text) {
  // char may be signed, in which case 0xc2 would compare as a negative number.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, lead, true, IsUnsafeCode(lead)};
  size_t length;
  char32_t code;
  char32_t smallest;
  // The bytes 0xc0 and 0xc1 could begin nothing but overlong ASCII, and 0xf5 upwards would pass
  // U+10FFFF, so no branch accepts them. For c2 b5 the lead gives 2, and (2 << 6) | 0x35 is
  // U+00B5.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, code = lead & 0x1f, smallest = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, code = lead & 0x0f, smallest = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, code = lead & 0x07, smallest = 0x10000;
  } else {
    return InvalidByte(lead);
  }
  if (text.size() < length) return InvalidByte(lead);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return InvalidByte(lead);
    code = (code << 6) | (byte(i) & 0x3f);
  }
  // Catches what the lead byte alone cannot: e0 80 80 decodes to 0, below 0x800, and ed a0 80
  // decodes to the surrogate 0xd800.
  if (code < smallest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
    return InvalidByte(lead);
  }
  return {length, code, true, IsUnsafeCode(code)};
}

std::string EscapeUnit(const TextUnit& unit) {
  char escape[16];
  if (unit.valid && unit.code >= 0x80) {
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit.code));
  } else {
    std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(unit.code));
  }
  return escape;
}

std::string EscapeUnsafe(std::string_view text, bool keep_line_breaks) {
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    const TextUnit unit = FirstUnit(text);
    const bool kept = keep_line_breaks && (unit.code == '\n' || unit.code == '\t') && unit.valid;
    if (unit.unsafe && !kept) {
      shown += EscapeUnit(unit);
    } else {
      shown.append(text.substr(0, unit.length));
    }
    text.remove_prefix(unit.length);
  }
  return shown;
}

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const TextUnit unit = FirstUnit(text);
    if (!unit.valid) return false;
    text.remove_prefix(unit.length);
  }
  return true;
}

std::string Quote(std::string_view text) {
  std::string quoted = "\"";
  while (!text.empty()) {
    const TextUnit unit = FirstUnit(text);
    const char c = text.front();
    if (c == '"' || c == '\\') {
      quoted.push_back('\\');
      quoted.push_back(c);
    } else if (unit.valid && unit.code >= 7 && unit.code <= 13) {
      quoted.push_back('\\');
      quoted.push_back("abtnvfr"[unit.code - 7]);
    } else if (unit.unsafe) {
      quoted += EscapeUnit(unit);
    } else {
      quoted.append(text.substr(0, unit.length));
    }
    text.remove_prefix(unit.length);
  }
  quoted.push_back('"');
  return quoted;
}

std::string ShellWord(std::string_view text) {
  constexpr std::string_view kInert = "-_./:=,+@%";
  const auto inert = [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kInert.find(c) != kInert.npos;
  };
  // all_of is true for an empty range, so without the first test an empty word would vanish from
  // the command line.
  if (!text.empty() && std::all_of(text.begin(), text.end(), inert)) return std::string(text);
  std::string word = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and opens them again, since nothing can be
      // escaped inside single quotes: it's becomes 'it'\''s'.
      word += "'\\''";
    } else {
      word.push_back(c);
    }
  }
  return word + "'";
}

std::string HtmlEscape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // Reads the input once and writes elsewhere, so the "&" of a reference it has just written is
  // not escaped again.
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&#34;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped.push_back(c);
    }
  }
  return escaped;
}

std::string PercentEscapeLoose(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte == ' ' || byte >= 0x80) {
      // Room for "%", two digits and the terminating zero.
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", byte);
      escaped += escape;
    } else {
      escaped.push_back(c);
    }
  }
  return escaped;
}

int EscapedByte(std::string_view text, size_t i) {
  // i must not exceed the size, or the unsigned subtraction wraps and the test passes.
  if (text.size() - i < 3) return -1;
  int high = HexValue(text[i + 1]);
  int low = HexValue(text[i + 2]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// out is cleared first, so text must not view its content. On failure it holds what was decoded
// before the bad escape.
bool PercentDecode(std::string_view text, std::string* out) {
  out->clear();
  out->reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out->push_back(text[i]);
      continue;
    }
    int byte = EscapedByte(text, i);
    if (byte < 0) return false;
    out->push_back(static_cast<char>(byte));
    // Together with the loop's own step this skips all three characters. Decoded bytes are not
    // read again, so "%2541" gives "%41".
    i += 2;
  }
  return true;
}

}  // namespace tavrin
