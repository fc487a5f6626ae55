#include "common/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace tavrin::log {
namespace {

// The one lock of the process-wide logger: entries from concurrent tasks never interleave.
std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report a failing log
    text.remove_prefix(static_cast<size_t>(n));
  }
}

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
  WriteAll(STDERR_FILENO, line);
}

void Fatal(std::string_view message) {
  Line(message);
  std::exit(1);
}

}  // namespace tavrin::log
