// Keeps a cause that repeats with every request from flooding the log: the first line of a
// kind goes out at once, repeats within an interval are only counted, and the next line of
// that kind written says how many it stands for.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::log {

class FoldedLines {
 public:
  using Clock = std::chrono::steady_clock;

  explicit FoldedLines(Clock::duration interval) : interval_(interval) {}

  // The line to write for message at now, or nothing when it is folded into a later one.
  // A message's kind is its text up to the first ": " (all of it when there is none). A
  // count still held when no further line of its kind comes is never written.
  std::optional<std::string> Admit(std::string_view message, Clock::time_point now);

 private:
  struct Kind {
    Clock::time_point written;
    uint64_t folded = 0;
  };

  const Clock::duration interval_;
  std::map<std::string, Kind, std::less<>> kinds_;  // as few as the callers' fixed prefixes
};

}  // namespace tavrin::log
