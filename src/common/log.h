// The relay's operational log: one whole line per entry on standard error, prefixed with
// the local date and time ("2026/12/15 09:30:00 "). Safe to call from any thread.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace tavrin::log {

// Writes one entry. A line feed is added unless the message already ends with one.
void Line(std::string_view message);

// Writes one entry as Line does, unless an entry of the same kind (its text before the
// first ": ") went out through Folded less than a second ago: such repeats are counted, and
// the next one written says how many it stands for. For causes that recur per request.
void Folded(std::string_view message);

// Writes one entry and ends the process with exit status 1.
[[noreturn]] void Fatal(std::string_view message);

// The entry exactly as Line writes it, for the given local time.
std::string FormatLine(const std::tm& local_time, std::string_view message);

}  // namespace tavrin::log
