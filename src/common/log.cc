#include "common/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "common/escaping.h"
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

// The logger's format, the other half of its process-wide state.
std::atomic<Format>& CurrentFormat() {
  static std::atomic<Format> format{Format::kText};
  return format;
}

// A text line's date and time ("2026/12/15 09:30:00 "), written into prefix; its length.
size_t FormatPrefix(const std::tm& local_time, char (&prefix)[32]) {
  return std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local_time);
}

std::string TextLine(std::string_view prefix, std::string_view message) {
  std::string line;
  line.reserve(prefix.size() + message.size() + 1);
  line.append(prefix).append(message);
  if (line.back() != '\n') line.push_back('\n');
  return line;
}

// The local time of one second and its text prefix. Every line of that second shares them,
// and working them out (localtime_r, strftime) cost more than the rest of a line.
struct Stamp {
  std::time_t second = -1;
  std::tm local_time{};
  char prefix[32] = {};
  size_t prefix_length = 0;
};

// The stamp of now, worked out at most once a second per thread.
const Stamp& StampOf(std::time_t now) {
  thread_local Stamp stamp;
  if (now != stamp.second) {
    localtime_r(&now, &stamp.local_time);
    stamp.prefix_length = FormatPrefix(stamp.local_time, stamp.prefix);
    stamp.second = now;
  }
  return stamp;
}

void Write(std::string_view level, std::string_view message) {
  const Stamp& stamp = StampOf(std::time(nullptr));
  std::string line = CurrentFormat().load(std::memory_order_relaxed) == Format::kJson
                         ? FormatJsonLine(stamp.local_time, level, message)
                         : TextLine({stamp.prefix, stamp.prefix_length}, message);
  std::lock_guard lock(LogMutex());
  (void)WriteAll(STDERR_FILENO, line);  // nowhere left to report a failing log
}

}  // namespace

void SetFormat(Format format) { CurrentFormat().store(format, std::memory_order_relaxed); }

std::string FormatLine(const std::tm& local_time, std::string_view message) {
  char prefix[32];
  return TextLine({prefix, FormatPrefix(local_time, prefix)}, message);
}

std::string FormatJsonLine(const std::tm& local_time, std::string_view level,
                           std::string_view message) {
  char time[40];
  size_t length = std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%S%z", &local_time);
  std::string stamp(time, length);
  if (length >= 5) {  // "+0100" becomes "+01:00"
    stamp.resize(length - 2);
    stamp.append(":").append(time + length - 2, 2);
  }
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  std::string line = "{\"time\":";
  json::AppendQuoted(line, stamp);
  line.append(",\"level\":");
  json::AppendQuoted(line, level);
  line.append(",\"msg\":");
  json::AppendQuoted(line, message);
  line.append("}\n");
  return line;
}

void Line(std::string_view message) { Write("info", message); }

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
  Write("error", message);
  std::exit(1);
}

}  // namespace tavrin::log
