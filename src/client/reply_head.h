// Reading a reply's head from the header lines the transport hands over one at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin::client {

struct ReplyHead {
  int status = 0;
  // The status line's code and reason phrase as received: "413 Request Entity Too Large".
  std::string status_text;
  // The body's length when the reply announces it and the body reaches us as sent; -1 when
  // it is not announced, comes chunked, or is content-coded (the announced length then
  // counts coded bytes, not the ones we see).
  int64_t content_length = -1;
  std::string location;  // the first "Location" header's value; empty when absent
};

// The status text as a line may show it: escaped, and cut to a line's worth, as it is the
// relay's to choose.
std::string ShownStatusText(std::string_view status_text);

// Collects the head of the final reply; interim (1xx) replies are skipped.
class ReplyHeadParser {
 public:
  // One line as received, line ending included. Lines after the head is complete (trailers
  // of a chunked body) are ignored.
  void Feed(std::string_view line);

  // Whether the blank line ending a final (non-1xx) head has been seen.
  bool complete() const { return complete_; }
  const ReplyHead& head() const { return head_; }

 private:
  void StatusLine(std::string_view line);
  void HeaderLine(std::string_view line);

  ReplyHead head_;
  bool chunked_ = false;
  bool coded_ = false;
  bool complete_ = false;
};

}  // namespace tavrin::client
