/*
 * Checks the exact bytes TrackedReader draws, escape codes included, by giving it an in-memory
 * stream in place of standard output. Some tests set BytesRead by hand and call printProgress; the
 * others pull a ScriptedSource through Read and compare the redraws joined in order. Line builds
 * one expected redraw, and a test adds "\n" where the count lands exactly on Total.
 */
#include "client/tracked_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <string>

namespace tavrin::client {
namespace {

// A stream in memory that collects what the reader draws.
class CapturedOutput {
 public:
  // The stream keeps the addresses of buffer_ and size_ and updates both on a flush or close. They
  // are declared before file_, so their initializers have run by the time it opens.
  CapturedOutput() : file_(open_memstream(&buffer_, &size_)) {}
  ~CapturedOutput() {
    // Closing may still write to the buffer, so it comes before the free, which open_memstream
    // leaves to the caller.
    std::fclose(file_);
    std::free(buffer_);
  }
  // A copy would close the stream and free the buffer a second time.
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  std::FILE* file() { return file_; }
  std::string Text() {
    // Until a flush, buffer_ and size_ may lag behind what was written.
    std::fflush(file_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  size_t size_ = 0;
  std::FILE* file_;
};

// Hands out the scripted outcomes in order, filling the buffer with "x" for each count.
class ScriptedSource : public ByteSource {
 public:
  explicit ScriptedSource(std::deque<ReadOutcome> script) : script_(std::move(script)) {}
  ReadOutcome Read(char* buffer, size_t size) override {
    // Calling front() on an empty deque is undefined, so a test must script an outcome for each
    // read it makes.
    ReadOutcome next = script_.front();
    script_.pop_front();
    EXPECT_LE(next.count, size);
    std::fill(buffer, buffer + next.count, 'x');
    return next;
  }

 private:
  std::deque<ReadOutcome> script_;
};

std::string Line(std::string_view bar, std::string_view percent) {
  return "\r\x1b[36mProgress: [" + std::string(bar) + "] " + std::string(percent) + "%\x1b[0m";
}

const std::string kFull(20, '=');
const std::string kEmpty(20, '-');

TEST(TrackedReader, DrawsTwentyCellsAndTwoDecimals) {
  // The bar fills whole cells only: 37.5% of 20 is 7.5 and draws 7, a third is 6.67 and draws 6.
  // 2048 of 10485760 is about 0.0195%, which prints as 0.02 with no cell filled.
  struct Case {
    int64_t total;
    int64_t bytes_read;
    std::string expected;
  } cases[] = {
      {1000, 375, Line("=======-------------", "37.50")},
      {1000, 0, Line(kEmpty, "0.00")},
      {10000, 9999, Line("===================-", "99.99")},  // truncated, never rounded up
      {3, 1, Line("======--------------", "33.33")},
      {10485760, 2048, Line(kEmpty, "0.02")},
      {1000, 1000, Line(kFull, "100.00") + "\n"},
      {1000, 1024, Line(kFull, "102.40")},  // more than the estimate: no line feed
      {1000, 1050, Line(kFull, "105.00")},
      {1000, 5000, Line(kFull, "500.00")},
      {1, 1000000000, Line(kFull, "100000000000.00")},
  };
  for (const Case& c : cases) {
    CapturedOutput out;
    // The source may be null because nothing here reads.
    TrackedReader reader(nullptr, c.total, out.file());
    reader.BytesRead = c.bytes_read;
    reader.printProgress();
    EXPECT_EQ(c.expected, out.Text()) << c.bytes_read << " of " << c.total;
  }
}

TEST(TrackedReader, SurvivesAnyOverrun) {
  CapturedOutput out;
  TrackedReader reader(nullptr, 1, out.file());
  // As a double this is 2^63, and times 100 it gives the figure expected below. The cell count
  // would not fit an int, so it has to be capped before the conversion.
  reader.BytesRead = std::numeric_limits<int64_t>::max();
  reader.printProgress();
  EXPECT_EQ(Line(kFull, "922337203685477580800.00"), out.Text());
}

TEST(TrackedReader, RedrawsOnEveryReadAndEndsTheLineAtTotal) {
  CapturedOutput out;
  ScriptedSource source({{400, false, {}}, {0, false, {}}, {600, false, {}}, {0, true, {}}});
  TrackedReader reader(&source, 1000, out.file());
  char buffer[1024];
  for (int i = 0; i < 4; ++i) reader.Read(buffer, sizeof buffer);
  EXPECT_EQ(1000, reader.BytesRead);
  // The end-of-data read draws the full bar once more, on a line of its own.
  EXPECT_EQ(Line("========------------", "40.00") + Line("========------------", "40.00") +
                Line(kFull, "100.00") + "\n" + Line(kFull, "100.00") + "\n",
            out.Text());
}

TEST(TrackedReader, StopsShortWhenTotalWasAnOverestimate) {
  CapturedOutput out;
  ScriptedSource source({{300, false, {}}, {0, true, {}}});
  TrackedReader reader(&source, 10485760, out.file());
  char buffer[512];
  reader.Read(buffer, sizeof buffer);
  reader.Read(buffer, sizeof buffer);
  // 300 bytes are about 0.003% of the total, and the end of data adds no line feed, since
  // BytesRead never equals Total.
  EXPECT_EQ(Line(kEmpty, "0.00") + Line(kEmpty, "0.00"), out.Text());
}

TEST(TrackedReader, PassesTheSourceOutcomeThroughUnchanged) {
  CapturedOutput out;
  // Bytes that come with an error still count: the 5 beside "boom" are added, so BytesRead goes 5,
  // 8, 8 of 10.
  ScriptedSource source(
      {{5, false, Status::Error("boom")}, {3, true, {}}, {0, true, Status::Error("closed")}});
  TrackedReader reader(&source, 10, out.file());
  char buffer[16];

  ReadOutcome first = reader.Read(buffer, sizeof buffer);
  EXPECT_EQ(5u, first.count);
  EXPECT_FALSE(first.end);
  EXPECT_EQ("boom", first.error.message());
  EXPECT_EQ(std::string(5, 'x'), std::string(buffer, 5));

  ReadOutcome second = reader.Read(buffer, sizeof buffer);
  EXPECT_EQ(3u, second.count);
  EXPECT_TRUE(second.end);
  EXPECT_TRUE(second.error.ok());

  ReadOutcome third = reader.Read(buffer, sizeof buffer);
  EXPECT_EQ(0u, third.count);
  EXPECT_EQ("closed", third.error.message());

  EXPECT_EQ(8, reader.BytesRead);
  EXPECT_EQ(Line("==========----------", "50.00") + Line("================----", "80.00") +
                Line("================----", "80.00"),
            out.Text());
}

}  // namespace
}  // namespace tavrin::client
