// Decoding base64 32 characters at a time with AVX2, where the processor has it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavrin::base64 {

// A character is in the alphabet when the classes of its high and low four bits share no
// bit: `high[h]` names the class of the characters whose high four bits are h (one class per
// distinct set of low four bits that the alphabet allows with h), and `low[l]` every class
// in which the low four bits l are not allowed. A character's six-bit value is the character
// plus `shift[h]`, or plus `shift[h + 8]` for `special`, the one character whose shift
// differs from the others that share its high four bits.
struct BlockTables {
  uint8_t high[16] = {};
  uint8_t low[16] = {};
  int8_t shift[16] = {};
  uint8_t special = 0;
};

// Compiles only for an alphabet whose characters split into at most eight classes and whose
// shifts agree as described above, as both RFC 4648 alphabets do.
constexpr BlockTables MakeBlockTables(std::string_view alphabet) {
  BlockTables t;
  t.special = static_cast<uint8_t>(alphabet[63]);
  uint16_t allowed[16] = {};
  for (char ch : alphabet) {
    const auto c = static_cast<uint8_t>(ch);
    allowed[c >> 4] = static_cast<uint16_t>(allowed[c >> 4] | 1u << (c & 15));
  }
  uint16_t classes[8] = {};
  int count = 0;
  for (int h = 0; h < 16; ++h) {
    int k = 0;
    while (k < count && classes[k] != allowed[h]) ++k;
    if (k == 8) throw "more than eight classes";
    if (k == count) classes[count++] = allowed[h];
    t.high[h] = static_cast<uint8_t>(1u << k);
  }
  for (int l = 0; l < 16; ++l) {
    for (int k = 0; k < count; ++k) {
      if (!(classes[k] >> l & 1)) t.low[l] = static_cast<uint8_t>(t.low[l] | 1u << k);
    }
  }
  bool set[16] = {};
  for (int v = 0; v < 64; ++v) {
    const auto c = static_cast<uint8_t>(alphabet[v]);
    const int index = (c >> 4) + (c == t.special ? 8 : 0);
    const auto shift = static_cast<int8_t>(v - c);
    if (set[index] && t.shift[index] != shift) throw "shifts disagree";
    t.shift[index] = shift;
    set[index] = true;
  }
  return t;
}

// Decodes whole blocks of 32 alphabet characters from the front of in[0, n) into out (24
// bytes a block), stopping before the first block that holds anything else or is cut short.
// Returns the characters consumed, a multiple of 32: 0 where the processor lacks AVX2. Each
// block is read before its bytes are written, and the bytes never reach past the block, so
// out may trail in within one buffer.
size_t DecodeBlocks(const unsigned char* in, size_t n, const BlockTables& tables, char*& out);

}  // namespace tavrin::base64
