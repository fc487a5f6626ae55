// The relay's operational log: one whole line per entry on standard error. As text (the
// default), each line is prefixed with the local date and time ("2026/12/15 09:30:00 ");
// as JSON, for log shippers, each line is one object with the time, a level and the
// message. Safe to call from any thread.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace tavrin::log {

enum class Format { kText, kJson };

// How every later entry is written; set once at start-up, before the entries that matter.
void SetFormat(Format format);

// Writes one entry. A line feed is added unless the message already ends with one.
void Line(std::string_view message);

// Writes one entry as Line does, unless an entry of the same kind (its text before the
// first ": ") went out through Folded less than a second ago: such repeats are counted, and
// the next one written says how many it stands for. For causes that recur per request.
void Folded(std::string_view message);

// Writes one entry and ends the process with exit status 1.
[[noreturn]] void Fatal(std::string_view message);

// The entry exactly as Line writes it as text, for the given local time.
std::string FormatLine(const std::tm& local_time, std::string_view message);

// The entry as one JSON object on one line: {"time":"2026-12-15T09:30:00+01:00",
// "level":"info","msg":"..."}, the time in RFC 3339 with the local offset, the message
// without its final line feed.
std::string FormatJsonLine(const std::tm& local_time, std::string_view level,
                           std::string_view message);

}  // namespace tavrin::log
