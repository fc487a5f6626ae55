/*
 * Turns 32 characters at a time into 24 bytes: each block is classified through the nibble tables,
 * shifted to six-bit values, merged into 24-bit groups and packed. A block with a character
 * outside the alphabet ends the loop before any of it is written, and the caller gets the count
 * consumed and an advanced out to go on from. The AVX2 code is entered only after the processor
 * has been asked for it.
 */
#include "common/base64_blocks.h"

#include <immintrin.h>

namespace tavrin::base64 {
namespace {

// The byte shuffle looks up within each 128-bit half on its own, so both halves need the whole
// table.
__attribute__((target("avx2"))) __m256i BothLanes(const void* sixteen_bytes) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(sixteen_bytes)));
}

__attribute__((target("avx2"))) size_t DecodeBlocksAvx2(const unsigned char* in, size_t n,
                                                        const BlockTables& tables, char*& out) {
  const __m256i high_classes = BothLanes(tables.high);
  const __m256i low_classes = BothLanes(tables.low);
  const __m256i shifts = BothLanes(tables.shift);
  const __m256i special = _mm256_set1_epi8(static_cast<char>(tables.special));
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i eight = _mm256_set1_epi8(8);
  // Six-bit values a, b, c, d become a<<6|b and c<<6|d, then a<<18|b<<12|c<<6|d in each
  // 32-bit lane; its three low bytes are the group's bytes, last one first.
  const __m256i merge_pairs = _mm256_set1_epi32(0x01400140);
  const __m256i merge_groups = _mm256_set1_epi32(0x00011000);
  const __m256i group_bytes =
      _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10,
                       9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i close_gap = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);

  char* o = out;
  size_t q = 0;
  for (; q + 32 <= n; q += 32, o += 24) {
    const __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + q));
    // The shift works on 16-bit units and drags in bits of the neighbouring byte; the mask removes
    // them.
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(chars, 4), nibble);
    const __m256i low = _mm256_and_si256(chars, nibble);
    const __m256i bad = _mm256_and_si256(_mm256_shuffle_epi8(high_classes, high),
                                         _mm256_shuffle_epi8(low_classes, low));
    if (!_mm256_testz_si256(bad, bad)) break;
    const __m256i shift_index =
        _mm256_add_epi8(high, _mm256_and_si256(_mm256_cmpeq_epi8(chars, special), eight));
    const __m256i values = _mm256_add_epi8(chars, _mm256_shuffle_epi8(shifts, shift_index));
    // For "Zm9v" the values 25, 38, 61, 47 become 25 * 64 + 38 = 1638 and 61 * 64 + 47 = 3951,
    // then 1638 * 4096 + 3951 = 0x666f6f, "foo".
    const __m256i groups =
        _mm256_madd_epi16(_mm256_maddubs_epi16(values, merge_pairs), merge_groups);
    const __m256i bytes =
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, group_bytes), close_gap);
    // Sixteen bytes and then eight make exactly 24, so the stores never reach beyond the block's
    // own output.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm256_extracti128_si256(bytes, 1));
  }
  out = o;
  return q;
}

}  // namespace

size_t DecodeBlocks(const unsigned char* in, size_t n, const BlockTables& tables, char*& out) {
  static const bool kHasAvx2 = __builtin_cpu_supports("avx2");
  if (!kHasAvx2) return 0;
  return DecodeBlocksAvx2(in, n, tables, out);
}

}  // namespace tavrin::base64
