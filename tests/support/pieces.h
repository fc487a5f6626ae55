// Cutting a text into pieces, for tests of readers that must give the same answer however
// their input arrives.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "support/pseudorandom.h"

namespace tavrin::testing {

using Pieces = std::vector<std::string_view>;

// The pieces of text between the given offsets, in order. An offset that does not lie past
// the previous cut and inside the text is skipped, so the pieces always join back to the
// text; there is always at least one piece (the empty text gives one empty piece).
Pieces CutAt(std::string_view text, const std::vector<size_t>& offsets);

// Pieces of sizes[0], sizes[1], ... bytes in turn, starting over at the end of the list;
// the last piece may be shorter. The empty text gives no pieces. Every size must be at
// least 1.
Pieces CutInSizes(std::string_view text, const std::vector<size_t>& sizes);

// Ways to cut one text, gathered one kind at a time. The random cuts are drawn from a
// stream seeded with the text's length, so a failing way comes out the same next run.
// The text must outlive the pieces.
class Splits {
 public:
  explicit Splits(std::string_view text);

  // The text as one piece.
  Splits& Whole();
  // A byte at a time.
  Splits& ByteAtATime();
  // One cut at the given offset (left whole when it is not inside the text).
  Splits& CutOnceAt(size_t offset);
  // One cut, once for each offset inside the text: a way per offset.
  Splits& CutOnceAtEachOffset();
  // Cuts at random, each piece 1 to longest_piece bytes.
  Splits& AtRandom(size_t longest_piece);

  const std::vector<Pieces>& ways() const { return ways_; }

 private:
  std::string_view text_;
  Pseudorandom random_;
  std::vector<Pieces> ways_;
};

}  // namespace tavrin::testing
