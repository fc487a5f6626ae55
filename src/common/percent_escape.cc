/*
 * Decodes percent escapes in one pass, with EscapedByte reading each one.
 */
#include "common/percent_escape.h"

namespace tavrin {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int EscapedByte(std::string_view text, size_t i) {
  // Needs i <= text.size(), or the unsigned subtraction wraps and the check passes.
  if (text.size() - i < 3) return -1;
  int high = HexValue(text[i + 1]);
  int low = HexValue(text[i + 2]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

bool PercentDecode(std::string_view text, std::string* out) {
  out->clear();
  out->reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out->push_back(text[i]);
      continue;
    }
    int byte = EscapedByte(text, i);
    // out keeps what was decoded before the broken escape.
    if (byte < 0) return false;
    out->push_back(static_cast<char>(byte));
    // With the loop's own step this passes the whole escape, so "%2541" gives "%41", not "A".
    i += 2;
  }
  return true;
}

}  // namespace tavrin
