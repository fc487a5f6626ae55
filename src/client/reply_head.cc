/*
 * Reads the head of an HTTP reply line by line. Feed tells status line, blank line and header
 * apart; a status line starts the head afresh, and the blank line after a final status completes
 * it, after which further lines are ignored.
 */
#include "client/reply_head.h"

#include <strings.h>
#include <charconv>

#include "common/escaping.h"

namespace tavrin::client {

std::string ShownStatusText(std::string_view status_text) {
  // The limit counts bytes before escaping, so an escape is never cut in half; 201 bytes show the
  // first 200 and "...".
  constexpr size_t kShown = 200;
  std::string shown = EscapeUnsafe(status_text.substr(0, kShown));
  if (status_text.size() > kShown) shown += "...";
  return shown;
}
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool NameIs(std::string_view name, std::string_view expected) {
  // Without the size check, a name that is only a prefix, such as "Content", would match.
  return name.size() == expected.size() &&
         strncasecmp(name.data(), expected.data(), name.size()) == 0;
}

int64_t ParseLength(std::string_view digits) {
  int64_t value = -1;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole value must be a number: "12x", an empty value, an overflow and "-5" all give -1, the
  // mark of an unknown length.
  if (error != std::errc() || end != digits.data() + digits.size() || value < 0) return -1;
  return value;
}

}  // namespace

void ReplyHeadParser::Feed(std::string_view line) {
  if (complete_) return;
  if (line.starts_with("HTTP/")) {
    StatusLine(line);
  } else if (Trim(line).empty()) {
    // An interim reply's head ends too; the final one follows with its own status line.
    complete_ = head_.status >= 200;
  } else {
    HeaderLine(line);
  }
}

void ReplyHeadParser::StatusLine(std::string_view line) {
  // Location keeps its first value, so one left from an interim reply would otherwise hide the
  // final reply's.
  head_ = ReplyHead();
  chunked_ = coded_ = false;
  size_t space = line.find(' ');
  std::string_view rest = space == std::string_view::npos ? "" : Trim(line.substr(space + 1));
  head_.status_text = std::string(rest);
  std::string_view code = rest.substr(0, rest.find(' '));
  int status = 0;
  auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), status);
  // "200 OK" gives 200 and "2x0" gives 0, which leaves the head incomplete at its blank line.
  head_.status = error == std::errc() && end == code.data() + code.size() ? status : 0;
}

void ReplyHeadParser::HeaderLine(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view name = Trim(line.substr(0, colon));
  std::string_view value = Trim(line.substr(colon + 1));
  if (NameIs(name, "Content-Length")) {
    // The flags make header order irrelevant: a coding seen earlier blocks the length, one seen
    // later resets it to -1.
    if (!chunked_ && !coded_) head_.content_length = ParseLength(value);
  } else if (NameIs(name, "Transfer-Encoding")) {
    chunked_ = true;
    head_.content_length = -1;
  } else if (NameIs(name, "Content-Encoding")) {
    if (!NameIs(value, "identity")) {
      coded_ = true;
      head_.content_length = -1;
    }
  } else if (NameIs(name, "Location")) {
    if (head_.location.empty()) head_.location = std::string(value);
  }
}

}  // namespace tavrin::client
