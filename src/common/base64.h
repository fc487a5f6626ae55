// Padded base64 in the two RFC 4648 alphabets, with tavrin's decoding rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/status.h"

namespace tavrin::base64 {

struct DecodeTables;  // the decoding lookup tables of one alphabet

enum class Alphabet {
  kStandard,  // "+" and "/" (RFC 4648 section 4): the payload record's data
  kUrlSafe,   // "-" and "_" (RFC 4648 section 5): key text and envelope text
};

// Length of the padded encoding of n bytes: 4 * ceil(n / 3).
constexpr size_t EncodedLength(size_t n) { return (n + 2) / 3 * 4; }

// The most bytes that n characters can add to a decoding, whatever came before them: room
// enough for one Decoder::Feed of n characters.
constexpr size_t MaxDecodedLength(size_t n) { return n / 4 * 3 + 3; }

// Encodes bytes with "=" padding.
std::string Encode(std::string_view bytes, Alphabet alphabet);

// Appends the padded encoding of bytes to out, for callers that build one larger text
// (reserve EncodedLength(bytes.size()) beforehand to avoid a reallocation).
void AppendEncoded(std::string& out, std::string_view bytes, Alphabet alphabet);

// Writes the padded encoding of bytes, EncodedLength(bytes.size()) characters, at out. The
// characters may overwrite the bytes themselves when they end where the bytes end (out +
// EncodedLength(n) == bytes.data() + n): each group of bytes is read before its characters
// are written, and those never reach bytes not yet read.
void EncodeTo(char* out, std::string_view bytes, Alphabet alphabet);

// Decodes padded text. Line feeds and carriage returns anywhere are skipped; the remaining
// length must be a multiple of 4; any other character outside the alphabet (including the
// other alphabet's two characters, or "=" before the end) is refused; leftover low bits of
// the last character are ignored; empty text gives no bytes. A failure reads
// "illegal base64 data at input byte N", N counting from 0 in the text as given.
Result<std::string> Decode(std::string_view text, Alphabet alphabet);

// Hands out the padded encoding of bytes held elsewhere in pieces of whatever size the
// reader asks for, so that a large text never has to exist whole. The pieces put together
// are exactly Encode(bytes). `bytes` must outlive the Encoder.
class Encoder {
 public:
  Encoder(std::string_view bytes, Alphabet alphabet);

  // Writes the next characters, at most `size`, at out and returns how many; 0 only once
  // everything has been handed out (or when size is 0).
  size_t Read(char* out, size_t size);
  // Whether everything has been handed out.
  bool done() const { return rest_.empty() && held_begin_ == held_end_; }

 private:
  std::string_view rest_;  // bytes not yet encoded
  Alphabet alphabet_;
  // One encoded group that did not fit the last read whole, and what of it is still owed.
  char held_[4] = {};
  uint8_t held_begin_ = 0;
  uint8_t held_end_ = 0;
};

// Decodes text that arrives in pieces, by exactly the rules of Decode and with exactly its
// failures (offsets count from the start of the first piece), so that neither the whole
// text nor a copy of it has to be held.
class Decoder {
 public:
  explicit Decoder(Alphabet alphabet);

  // Decodes the next piece of text into out, which has room for
  // MaxDecodedLength(piece.size()) bytes, and returns how many bytes were written. Up to
  // three characters of an unfinished group are kept for the next piece. Once the text is
  // known to be bad, further pieces are ignored and nothing more is written. A text fed
  // whole, in one piece, may be decoded where it lies (out == piece.data()): the bytes
  // written never overtake the characters read. That does not hold for a later piece,
  // whose first characters may complete a group begun in the piece before.
  size_t Feed(std::string_view piece, char* out);
  // Ends the text and says whether all of it was good.
  Status Finish();

  // Whether a bad character has been met (Finish will fail whatever follows).
  bool failed() const { return fault_ != kNoFault; }
  // Line breaks skipped so far: text without any decodes to exactly what re-encoding the
  // bytes gives back, up to its last, unfinished or padded, group.
  size_t line_breaks() const { return line_breaks_; }

 private:
  static constexpr size_t kNoFault = std::string_view::npos;

  void Push(char c, size_t offset, char*& out);

  const DecodeTables* tables_;
  size_t consumed_ = 0;  // characters fed so far, line breaks included
  size_t fault_;         // offset of the first bad character, or none
  size_t line_breaks_ = 0;
  // An unfinished group: its characters' bits so far, how many, and where it began.
  uint32_t group_ = 0;
  uint8_t held_ = 0;
  size_t group_offset_ = 0;
  // A "=" in the group's third place waits for its partner in the fourth; this is its offset.
  bool pad_waiting_ = false;
  size_t pad_offset_ = 0;
  bool padded_ = false;  // the padded final group is complete: nothing else may follow
};

}  // namespace tavrin::base64
