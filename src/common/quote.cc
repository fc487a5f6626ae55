/*
 * Builds the quoted form one FirstUnit at a time, so a multi-byte character is copied or escaped
 * whole.
 */
#include "common/quote.h"

#include "common/terminal_text.h"

namespace tavrin {

std::string Quote(std::string_view text) {
  std::string quoted = "\"";
  while (!text.empty()) {
    const TextUnit unit = FirstUnit(text);
    const char c = text.front();
    if (c == '"' || c == '\\') {
      quoted.push_back('\\');
      quoted.push_back(c);
    } else if (unit.valid && unit.code >= 7 && unit.code <= 13) {
      quoted.push_back('\\');
      // The letters stand in code order from 7 to 13: a line feed, 10, picks index 3, "n".
      quoted.push_back("abtnvfr"[unit.code - 7]);
    } else if (unit.unsafe) {
      quoted += EscapeUnit(unit);
    } else {
      quoted.append(text.substr(0, unit.length));
    }
    text.remove_prefix(unit.length);
  }
  quoted.push_back('"');
  return quoted;
}

}  // namespace tavrin
