#include "common/base64.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "common/base64_blocks.h"

namespace tavrin::base64 {

// Decoding works on whole quanta: table i places the six bits of a character at position i
// where they belong in the 24-bit group, so a quantum is four lookups OR-ed together. A
// character outside the alphabet carries kBad, which survives the OR and is tested once.
// The block tables serve the wider loop that takes 32 characters at once.
struct DecodeTables {
  std::array<uint32_t, 256> at[4];
  BlockTables blocks;
};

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

constexpr uint32_t kBad = 1u << 24;

constexpr DecodeTables MakeDecodeTables(std::string_view alphabet) {
  DecodeTables t{};
  for (int pos = 0; pos < 4; ++pos) {
    t.at[pos].fill(kBad);
    for (uint32_t v = 0; v < 64; ++v) {
      t.at[pos][static_cast<uint8_t>(alphabet[v])] = v << (18 - 6 * pos);
    }
  }
  t.blocks = MakeBlockTables(alphabet);
  return t;
}

constexpr DecodeTables kStandardDecode = MakeDecodeTables(kStandardChars);
constexpr DecodeTables kUrlSafeDecode = MakeDecodeTables(kUrlSafeChars);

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

// Decodes quanta of four alphabet characters from the front of in[0, n) into out, stopping
// at the first quantum that holds anything else (a line break, padding, a bad character)
// or is cut short. Returns the characters consumed, a multiple of 4. Each quantum is read
// before its bytes are written, so out may trail in within one buffer.
size_t DecodeQuanta(const unsigned char* in, size_t n, const DecodeTables& tables, char*& out) {
  const auto& t0 = tables.at[0];
  const auto& t1 = tables.at[1];
  const auto& t2 = tables.at[2];
  const auto& t3 = tables.at[3];
  size_t q = DecodeBlocks(in, n, tables.blocks, out);
  char* o = out;
  for (; q + 4 <= n; q += 4, o += 3) {
    const uint32_t group = t0[in[q]] | t1[in[q + 1]] | t2[in[q + 2]] | t3[in[q + 3]];
    if (group & kBad) break;
    o[0] = static_cast<char>(group >> 16);
    o[1] = static_cast<char>(group >> 8);
    o[2] = static_cast<char>(group);
  }
  out = o;
  return q;
}

Status IllegalData(size_t offset) {
  return Status::Error("illegal base64 data at input byte " + std::to_string(offset));
}

const PairTable& PairsFor(Alphabet alphabet) {
  return alphabet == Alphabet::kStandard ? kStandardPairs : kUrlSafePairs;
}

const DecodeTables& TablesFor(Alphabet alphabet) {
  return alphabet == Alphabet::kStandard ? kStandardDecode : kUrlSafeDecode;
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
  EncodeTo(out.data() + start, bytes, alphabet);
}

void EncodeTo(char* out, std::string_view bytes, Alphabet alphabet) {
  EncodeInto(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
             PairsFor(alphabet));
}

Result<std::string> Decode(std::string_view text, Alphabet alphabet) {
  std::string out(MaxDecodedLength(text.size()), '\0');
  Decoder decoder(alphabet);
  out.resize(decoder.Feed(text, out.data()));
  if (Status status = decoder.Finish(); !status.ok()) return status;
  return out;
}

Encoder::Encoder(std::string_view bytes, Alphabet alphabet) : rest_(bytes), alphabet_(alphabet) {}

size_t Encoder::Read(char* out, size_t size) {
  size_t written = 0;
  while (written < size) {
    if (held_begin_ < held_end_) {
      const size_t n = std::min<size_t>(held_end_ - held_begin_, size - written);
      std::memcpy(out + written, held_ + held_begin_, n);
      held_begin_ += n;
      written += n;
      continue;
    }
    if (rest_.empty()) break;
    // Whole groups go straight to the reader, so the text is the one Encode writes: padding
    // only ever comes with the last bytes.
    const size_t groups = std::min((size - written) / 4, rest_.size() / 3);
    if (groups > 0) {
      EncodeTo(out + written, rest_.substr(0, 3 * groups), alphabet_);
      rest_.remove_prefix(3 * groups);
      written += 4 * groups;
      continue;
    }
    // The next group does not fit what is left of the buffer, or it is the padded last one.
    const size_t take = std::min<size_t>(3, rest_.size());
    EncodeTo(held_, rest_.substr(0, take), alphabet_);
    rest_.remove_prefix(take);
    held_begin_ = 0;
    held_end_ = sizeof held_;
  }
  return written;
}

Decoder::Decoder(Alphabet alphabet) : tables_(&TablesFor(alphabet)), fault_(kNoFault) {}

size_t Decoder::Feed(std::string_view piece, char* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(piece.data());
  char* o = out;
  size_t i = 0;
  while (i < piece.size() && fault_ == kNoFault) {
    if (held_ == 0 && !padded_) {
      i += DecodeQuanta(in + i, piece.size() - i, *tables_, o);
      if (i == piece.size()) break;
    }
    // A line break, padding, a bad character or a group cut by the piece's end: one at a
    // time until a group boundary lets the quanta loop take over again.
    Push(piece[i], consumed_ + i, o);
    ++i;
  }
  consumed_ += piece.size();
  return static_cast<size_t>(o - out);
}

void Decoder::Push(char c, size_t offset, char*& out) {
  if (IsLineBreak(c)) {
    ++line_breaks_;
    return;
  }
  if (padded_) {  // nothing may follow the padding
    fault_ = offset;
    return;
  }
  if (pad_waiting_) {  // "xy=" needs its second "="
    if (c != '=') {
      fault_ = pad_offset_;
      return;
    }
    *out++ = static_cast<char>(group_ >> 16);
    padded_ = true;
    return;
  }
  const uint32_t bits = tables_->at[held_][static_cast<uint8_t>(c)];
  if (!(bits & kBad)) {
    if (held_ == 0) group_offset_ = offset;
    group_ |= bits;
    if (++held_ < 4) return;
    *out++ = static_cast<char>(group_ >> 16);
    *out++ = static_cast<char>(group_ >> 8);
    *out++ = static_cast<char>(group_);
    held_ = 0;
    group_ = 0;
    return;
  }
  // Padding may only take the last one or two places of a group; the leftover low bits of
  // the last data character are dropped.
  if (c != '=' || held_ < 2) {
    fault_ = offset;
  } else if (held_ == 2) {
    pad_waiting_ = true;
    pad_offset_ = offset;
  } else {
    *out++ = static_cast<char>(group_ >> 16);
    *out++ = static_cast<char>(group_ >> 8);
    padded_ = true;
  }
}

Status Decoder::Finish() {
  if (fault_ == kNoFault && !padded_) {
    if (pad_waiting_) {
      fault_ = consumed_;  // the text ended where the second "=" belonged
    } else if (held_ > 0) {
      fault_ = group_offset_;  // the text ended inside a group
    }
  }
  if (fault_ != kNoFault) return IllegalData(fault_);
  return Status();
}

}  // namespace tavrin::base64
