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

void Write(std::string_view level, std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local_time{};
  localtime_r(&now, &local_time);
  std::string line = CurrentFormat().load(std::memory_order_relaxed) == Format::kJson
                         ? FormatJsonLine(local_time, level, message)
                         : FormatLine(local_time, message);
  std::lock_guard lock(LogMutex());
  (void)WriteAll(STDERR_FILENO, line);  // nowhere left to report a failing log
}

}  // namespace

void SetFormat(Format format) { CurrentFormat().store(format, std::memory_order_relaxed); }

std::string FormatLine(const std::tm& local_time, std::string_view message) {
  char prefix[32];
  size_t length = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local_time);
  std::string line(prefix, length);
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  return line;
}

std::string FormatJsonLine(const std::tm& local_time, std::string_view level,
                           std::string_view message) {
  char time[40];
  size_t length = std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%S%z", &local_time);
  std::string stamp(time, length);
  if (stamp.size() >= 5) stamp.insert(stamp.size() - 2, ":");  // "+0100" becomes "+01:00"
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
