#include "support/pieces.h"

namespace tavrin::testing {

std::vector<std::string_view> CutAt(std::string_view text, const std::vector<size_t>& offsets) {
  std::vector<std::string_view> pieces;
  size_t from = 0;
  for (size_t at : offsets) {
    if (at <= from || at >= text.size()) continue;
    pieces.push_back(text.substr(from, at - from));
    from = at;
  }
  pieces.push_back(text.substr(from));
  return pieces;
}

std::vector<size_t> EveryOffset(size_t size) {
  std::vector<size_t> offsets;
  for (size_t at = 1; at < size; ++at) offsets.push_back(at);
  return offsets;
}

std::vector<size_t> RandomOffsets(size_t size, size_t longest_piece, Pseudorandom& random) {
  std::vector<size_t> offsets;
  for (size_t at = 0; at < size;) offsets.push_back(at += 1 + random.Below(longest_piece));
  return offsets;
}

}  // namespace tavrin::testing
