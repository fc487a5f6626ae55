#include "common/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace tavrin::base64 {
namespace {

constexpr std::string_view kStandardChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafeChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Encoding turns 12 bits into two characters with one lookup, halving the lookups of the
// character-at-a-time loop over multi-megabyte inputs.
struct PairTable {
  std::array<char, 2 * 4096> chars;
};

constexpr PairTable MakePairTable(std::string_view alphabet) {
  PairTable t{};
  for (size_t v = 0; v < 4096; ++v) {
    t.chars[2 * v] = alphabet[v >> 6];
    t.chars[2 * v + 1] = alphabet[v & 63];
  }
  return t;
}

constexpr PairTable kStandardPairs = MakePairTable(kStandardChars);
constexpr PairTable kUrlSafePairs = MakePairTable(kUrlSafeChars);

// Decoding works on whole quanta: table i places the six bits of a character at position i
// where they belong in the 24-bit group, so a quantum is four lookups OR-ed together. A
// character outside the alphabet carries kBad, which survives the OR and is tested once.
constexpr uint32_t kBad = 1u << 24;

struct DecodeTables {
  std::array<uint32_t, 256> at[4];
};

constexpr DecodeTables MakeDecodeTables(std::string_view alphabet) {
  DecodeTables t{};
  for (int pos = 0; pos < 4; ++pos) {
    t.at[pos].fill(kBad);
    for (uint32_t v = 0; v < 64; ++v) {
      t.at[pos][static_cast<uint8_t>(alphabet[v])] = v << (18 - 6 * pos);
    }
  }
  return t;
}

constexpr DecodeTables kStandardDecode = MakeDecodeTables(kStandardChars);
constexpr DecodeTables kUrlSafeDecode = MakeDecodeTables(kUrlSafeChars);

constexpr size_t kNoFault = std::string_view::npos;

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

void EncodeInto(char* out, const unsigned char* in, size_t n, const PairTable& table) {
  const char* pairs = table.chars.data();
  size_t i = 0;
  for (; i + 3 <= n; i += 3, out += 4) {
    uint32_t group = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    std::memcpy(out, pairs + 2 * (group >> 12), 2);
    std::memcpy(out + 2, pairs + 2 * (group & 0xfff), 2);
  }
  if (i == n) return;
  // One or two bytes remain: their groups are padded with zero bits, then with "=".
  uint32_t group = uint32_t{in[i]} << 16;
  if (i + 1 < n) group |= uint32_t{in[i + 1]} << 8;
  std::memcpy(out, pairs + 2 * (group >> 12), 2);
  out[2] = i + 1 < n ? pairs[2 * (group & 0xfff)] : '=';
  out[3] = '=';
}

// Decodes the quanta from clean offset q to the end one character at a time: the final
// quantum with its padding, or a quantum the fast loop refused, whose exact fault this finds.
// Returns the clean offset of the fault, or kNoFault.
size_t DecodeTail(std::string_view clean, size_t q, const DecodeTables& tables, char*& out) {
  const size_t n = clean.size();
  while (q < n) {
    uint32_t group = 0;
    size_t j = 0;
    for (; j < 4; ++j) {
      if (q + j == n) return q;  // the text stops inside a quantum
      const char c = clean[q + j];
      const uint32_t bits = tables.at[j][static_cast<uint8_t>(c)];
      if (!(bits & kBad)) {
        group |= bits;
        continue;
      }
      if (c != '=' || j < 2) return q + j;
      size_t end = q + j + 1;
      if (j == 2) {  // "x==": the second "=" must follow
        if (end == n) return n;
        if (clean[end] != '=') return q + 2;
        ++end;
      }
      if (end < n) return end;  // nothing may follow the padding
      break;
    }
    // j characters carried data: they give j - 1 bytes, leftover low bits dropped.
    for (size_t k = 0; k + 1 < j; ++k) *out++ = static_cast<char>(group >> (16 - 8 * k));
    if (j < 4) return kNoFault;
    q += 4;
  }
  return kNoFault;
}

// Decodes text free of line breaks into out, which has room for clean.size() / 4 * 3 + 3
// bytes, and shrinks out to the bytes written. Returns the clean offset of a fault or
// kNoFault.
size_t DecodeClean(std::string_view clean, const DecodeTables& tables, std::string& out) {
  const auto* in = reinterpret_cast<const unsigned char*>(clean.data());
  const size_t n = clean.size();
  const auto& t0 = tables.at[0];
  const auto& t1 = tables.at[1];
  const auto& t2 = tables.at[2];
  const auto& t3 = tables.at[3];
  char* const begin = out.data();
  char* o = begin;
  size_t q = 0;
  // Every quantum but the last holds four alphabet characters; the last may be padded.
  for (; q + 4 < n; q += 4, o += 3) {
    const uint32_t group = t0[in[q]] | t1[in[q + 1]] | t2[in[q + 2]] | t3[in[q + 3]];
    if (group & kBad) break;
    o[0] = static_cast<char>(group >> 16);
    o[1] = static_cast<char>(group >> 8);
    o[2] = static_cast<char>(group);
  }
  const size_t fault = DecodeTail(clean, q, tables, o);
  out.resize(o - begin);
  return fault;
}

// Where the character at clean_offset of the text without line breaks sits in the text.
size_t OffsetInText(std::string_view text, size_t clean_offset) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsLineBreak(text[i])) continue;
    if (clean_offset-- == 0) return i;
  }
  return text.size();
}

bool HasLineBreak(std::string_view text) {
  return std::memchr(text.data(), '\n', text.size()) != nullptr ||
         std::memchr(text.data(), '\r', text.size()) != nullptr;
}

Status IllegalData(size_t offset) {
  return Status::Error("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

std::string Encode(std::string_view bytes, Alphabet alphabet) {
  std::string out;
  AppendEncoded(out, bytes, alphabet);
  return out;
}

void AppendEncoded(std::string& out, std::string_view bytes, Alphabet alphabet) {
  const size_t start = out.size();
  out.resize(start + EncodedLength(bytes.size()));
  EncodeInto(out.data() + start, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
             alphabet == Alphabet::kStandard ? kStandardPairs : kUrlSafePairs);
}

Result<std::string> Decode(std::string_view text, Alphabet alphabet) {
  const DecodeTables& tables = alphabet == Alphabet::kStandard ? kStandardDecode : kUrlSafeDecode;
  std::string out(text.size() / 4 * 3 + 3, '\0');
  // A line break is outside the alphabet, so text that has one fails this first pass; text
  // without one, the usual case, is decoded in a single pass over it.
  const size_t fault = DecodeClean(text, tables, out);
  if (fault == kNoFault) return out;
  if (!HasLineBreak(text)) return IllegalData(fault);
  // Line breaks are rare (wrapped text pasted from a mail); strip them and decode the rest.
  out.assign(text.size() / 4 * 3 + 3, '\0');
  std::string clean(text.size(), '\0');
  char* kept = clean.data();
  for (char c : text) {
    *kept = c;
    kept += !IsLineBreak(c);  // branch-free: line breaks are overwritten by what follows
  }
  clean.resize(kept - clean.data());
  const size_t clean_fault = DecodeClean(clean, tables, out);
  if (clean_fault != kNoFault) return IllegalData(OffsetInText(text, clean_fault));
  return out;
}

}  // namespace tavrin::base64
