#include "client/tracked_reader.h"

#include <cstring>

namespace tavrin::client {
namespace {

constexpr int kCells = 20;

// Cells of the bar to fill for a percentage. Beyond 100% (Total was an estimate) the bar
// simply stays full; clamping before the conversion also keeps a huge share from
// overflowing the integer.
int FilledCells(double percent) {
  const double cells = percent / 100 * kCells;
  if (!(cells > 0)) return 0;
  if (cells >= kCells) return kCells;
  return static_cast<int>(cells);  // truncated: 99.99% shows 19 cells, never a full bar
}

}  // namespace

ReadOutcome TrackedReader::Read(char* buffer, size_t size) {
  ReadOutcome outcome = Reader->Read(buffer, size);
  Advance(outcome.count);
  return outcome;
}

void TrackedReader::Advance(size_t count) {
  BytesRead += static_cast<int64_t>(count);
  printProgress();
}

void TrackedReader::printProgress() {
  const double percent = static_cast<double>(BytesRead) / static_cast<double>(Total) * 100;
  const int filled = FilledCells(percent);
  char bar[kCells + 1];
  std::memset(bar, '=', filled);
  std::memset(bar + filled, '-', kCells - filled);
  bar[kCells] = '\0';
  std::fprintf(out_, "\r\x1b[36mProgress: [%s] %.2f%%\x1b[0m", bar, percent);
  if (BytesRead == Total) std::fputc('\n', out_);
  std::fflush(out_);  // a pipe would otherwise hold the line until the end
}

}  // namespace tavrin::client
