#include "common/log.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "common/file_io.h"
#include "common/folded_lines.h"

namespace tavrin::log {
namespace {

// The one lock of the process-wide logger: entries from concurrent tasks never interleave.
std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

constexpr std::chrono::seconds kFoldInterval(1);

}  // namespace

std::string FormatLine(const std::tm& local_time, std::string_view message) {
  char prefix[32];
  size_t length = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local_time);
  std::string line(prefix, length);
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  return line;
}

void Line(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local_time{};
  localtime_r(&now, &local_time);
  std::string line = FormatLine(local_time, message);
  std::lock_guard lock(LogMutex());
  (void)WriteAll(STDERR_FILENO, line);  // nowhere left to report a failing log
}

void Folded(std::string_view message) {
  static std::mutex mutex;
  static FoldedLines folded(kFoldInterval);
  std::optional<std::string> line;
  {
    std::lock_guard lock(mutex);
    line = folded.Admit(message, FoldedLines::Clock::now());
  }
  if (line) Line(*line);
}

void Fatal(std::string_view message) {
  Line(message);
  std::exit(1);
}

}  // namespace tavrin::log
