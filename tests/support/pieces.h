// Cutting a text into pieces, for tests of readers that must give the same answer however
// their input arrives.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "support/pseudorandom.h"

namespace tavrin::testing {

// The pieces of text between the given offsets, in order. An offset that does not lie past
// the previous cut and inside the text is skipped, so the pieces always join back to the
// text; there is always at least one piece (the empty text gives one empty piece).
std::vector<std::string_view> CutAt(std::string_view text, const std::vector<size_t>& offsets);

// Every offset inside a text of `size` bytes (1 to size - 1): a byte at a time.
std::vector<size_t> EveryOffset(size_t size);

// Rising offsets through a text of `size` bytes, each 1 to longest_piece bytes past the one
// before, drawn from random; the last reaches or passes the end.
std::vector<size_t> RandomOffsets(size_t size, size_t longest_piece, Pseudorandom& random);

}  // namespace tavrin::testing
