/*
 * Cuts a text into views that share its storage, either directly or through Splits, which collects
 * one list of pieces per way. Most ways only choose offsets and leave the cutting to CutAt.
 */
#include "support/pieces.h"

namespace tavrin::testing {

Pieces CutAt(std::string_view text, const std::vector<size_t>& offsets) {
  Pieces pieces;
  size_t from = 0;
  for (size_t at : offsets) {
    // For 5 bytes and offsets 2, 2, 9, only the first 2 cuts, giving pieces of 2 and 3 bytes.
    if (at <= from || at >= text.size()) continue;
    pieces.push_back(text.substr(from, at - from));
    from = at;
  }
  pieces.push_back(text.substr(from));
  return pieces;
}

Pieces CutInSizes(std::string_view text, const std::vector<size_t>& sizes) {
  Pieces pieces;
  // Advances by the piece really cut: 7 bytes in sizes 3, 2 give 3, 2, 2. A size of 0 would never
  // advance.
  for (size_t at = 0, i = 0; at < text.size(); at += pieces.back().size(), ++i) {
    pieces.push_back(text.substr(at, sizes[i % sizes.size()]));
  }
  return pieces;
}

Splits::Splits(std::string_view text) : text_(text), random_(static_cast<uint32_t>(text.size())) {}

Splits& Splits::Whole() {
  ways_.push_back({text_});
  return *this;
}

Splits& Splits::ByteAtATime() {
  std::vector<size_t> every;
  for (size_t at = 1; at < text_.size(); ++at) every.push_back(at);
  ways_.push_back(CutAt(text_, every));
  return *this;
}

Splits& Splits::CutOnceAt(size_t offset) {
  ways_.push_back(CutAt(text_, {offset}));
  return *this;
}

Splits& Splits::CutOnceAtEachOffset() {
  for (size_t at = 1; at < text_.size(); ++at) CutOnceAt(at);
  return *this;
}

Splits& Splits::AtRandom(size_t longest_piece) {
  std::vector<size_t> cuts;
  // The 1 added guarantees progress; a final cut at or past the end is dropped by CutAt.
  for (size_t at = 0; at < text_.size();) cuts.push_back(at += 1 + random_.Below(longest_piece));
  ways_.push_back(CutAt(text_, cuts));
  return *this;
}

}  // namespace tavrin::testing
