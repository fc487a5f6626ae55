/*
 * Keeps one entry per message kind, with the time its last line went out and the count folded
 * since.
 */
#include "common/folded_lines.h"

namespace tavrin::log {

std::optional<std::string> FoldedLines::Admit(std::string_view message, Clock::time_point now) {
  std::string_view kind_name = message.substr(0, message.find(": "));
  auto found = kinds_.find(kind_name);
  if (found == kinds_.end()) {
    kinds_.emplace(std::string(kind_name), Kind{now, 0});
    return std::string(message);
  }
  Kind& kind = found->second;
  // Folding leaves written unchanged, so steady repeats cannot postpone the next line.
  if (now - kind.written < interval_) {
    ++kind.folded;
    return std::nullopt;
  }
  std::string line(message);
  if (kind.folded > 0) {
    line += " (and " + std::to_string(kind.folded) + " more like it since the last such line)";
  }
  kind = Kind{now, 0};
  return line;
}

}  // namespace tavrin::log
