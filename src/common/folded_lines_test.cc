/*
 * Feeds one FoldedLines a script of messages at made-up times; nothing sleeps, as Admit takes the
 * time as an argument. The steps share its state, so their order matters.
 */
#include "common/folded_lines.h"

#include <gtest/gtest.h>

namespace tavrin::log {
namespace {

using std::chrono::milliseconds;

TEST(FoldedLinesTest, RepeatsWithinTheIntervalAreCountedIntoTheNextLineOfTheirKind) {
  FoldedLines folded(milliseconds(1000));
  const FoldedLines::Clock::time_point start;
  struct Step {
    int at_ms;
    const char* message;
    std::optional<std::string> written;
  };
  // The lines at 1, 2 and 999 ms are folded, the second despite its other ending, because the kind
  // stops at ": ". At 1000 ms the gap equals the interval, which is enough to write, with a count
  // of 3.
  const Step steps[] = {
      {0, "Store unavailable: Redis down", "Store unavailable: Redis down"},
      {1, "Store unavailable: Redis down", std::nullopt},
      {2, "Store unavailable: connect refused", std::nullopt},
      // Another kind is neither held back nor counted with the first.
      {3, "Read error: disk", "Read error: disk"},
      {999, "Store unavailable: Redis down", std::nullopt},
      {1000, "Store unavailable: Redis down",
       "Store unavailable: Redis down (and 3 more like it since the last such line)"},
      // Nothing folded since: the line goes out as it is.
      {2500, "Store unavailable: Redis down", "Store unavailable: Redis down"},
      {2600, "no separator", "no separator"},
      {2700, "no separator", std::nullopt},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(step.written, folded.Admit(step.message, start + milliseconds(step.at_ms)))
        << step.at_ms << " ms: " << step.message;
  }
}

}  // namespace
}  // namespace tavrin::log
