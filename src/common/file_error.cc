/*
 * Turns an errno value into a readable failure: FileError joins the operation, the path and the
 * description that ErrnoText gets from strerror_r.
 */
#include "common/file_error.h"

#include <cctype>
#include <cstring>

namespace tavrin {

std::string ErrnoText(int error_number) {
  char buffer[256];
  // The GNU strerror_r may return a static string instead of filling the buffer.
  std::string text = strerror_r(error_number, buffer, sizeof buffer);
  // Lowers a lone leading capital, "Is a directory" to "is a directory"; two capitals in a row, as
  // in an acronym, stay.
  if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
      (text.size() < 2 || !std::isupper(static_cast<unsigned char>(text[1])))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Status FileError(std::string_view op, std::string_view path, int error_number) {
  std::string message;
  message.reserve(op.size() + path.size() + 48);
  message.append(op).append(" ").append(path).append(": ").append(ErrnoText(error_number));
  return Status::Error(std::move(message));
}

}  // namespace tavrin
