// Small helpers shared by the fuzz targets: a check that stops the fuzzer on a broken
// property, and the UTF-8 rule the JSON writer keeps text to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavrin::fuzz {

inline void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// Whether text is well-formed UTF-8 (no surrogates, no overlong forms, at most U+10FFFF).
inline bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t point = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      extra = 1, point = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2, point = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3, point = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      point = point << 6 | (d & 0x3f);
    }
    constexpr uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (point < kMinimum[extra] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace tavrin::fuzz
