// Keeping a plaintext that is being read as a payload record, so that it can still be shown
// whole should it turn out to be no record (legacy text), without holding the record's data
// a second time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "client/payload.h"
#include "common/status.h"

namespace tavrin::client {

// Keeps every byte of the plaintext, except the text of the current "data" member for as
// long as that text is exactly the base64 encoding of what went to the sink (no escapes, no
// line breaks, no bad characters): that part is left out and rebuilt from the sink when the
// whole text is asked for, or before the sink starts over for a later "data" member.
class LegacyText {
 public:
  // `sink` must outlive the keeper and give back what it was handed (DataSink::CopyFront).
  explicit LegacyText(DataSink* sink) : sink_(sink) {}
  ~LegacyText();
  LegacyText(const LegacyText&) = delete;
  LegacyText& operator=(const LegacyText&) = delete;

  // The parser is about to read `piece`, and is done with it at EndPiece: every byte of it
  // not left out meanwhile is kept.
  void BeginPiece(std::string_view piece);
  void EndPiece();
  // A "data" member begins, or one is emptied by null: call before the sink starts over.
  void BeginData();
  // The parser handed over `text` of the current "data" member's string, which was just
  // decoded into the sink; `exact` says that decoding it skipped nothing and met no bad
  // character.
  void DataText(std::string_view text, bool exact);
  // The whole plaintext, after its last piece; fails when the sink cannot give its bytes back.
  Result<std::string> Take();

 private:
  void KeepUpTo(const char* end);
  void StopLeavingOut();
  Status Rebuild();

  DataSink* sink_;
  std::string kept_;
  std::string_view piece_;      // the piece being read
  size_t cursor_ = 0;           // bytes of it kept or left out so far
  Status failure_;              // a rebuild that failed
  bool may_leave_out_ = false;  // the current data member's text may still be left out
  bool left_out_ = false;       // some of it is, and belongs at kept_[at_]
  size_t at_ = 0;
  size_t chars_ = 0;   // characters left out
  char tail_[4] = {};  // the last of them: an unfinished or padded group
  size_t tail_size_ = 0;
};

}  // namespace tavrin::client
