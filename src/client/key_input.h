// Key text or a link typed in rather than given on the command line (`get -key -`,
// `get -link -`), so that it stays out of the shell's history and the process list.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/status.h"
#include "crypto/envelope.h"

namespace tavrin::client {

// How a secret line is asked for: the prompt a terminal shows, what failures call it, and the
// longest line taken.
struct SecretLineForm {
  std::string_view prompt;
  std::string_view what;
  size_t max_length;
};

// The longest line taken as key text; key text has 44 characters.
inline constexpr size_t kMaxKeyLine = 1024;
inline constexpr SecretLineForm kKeyLine = {"Key: ", "key", kMaxKeyLine};

// Reads one line from `fd`, its line ending (LF or CRLF) dropped; end of input also ends it.
// The process is protected against core dumps (HardenProcess) before the first byte is read.
// When `fd` is a terminal, the form's prompt is asked on standard error first and the typing
// is not echoed; the terminal is put back on every way out, a signal included. A line longer
// than the form's limit, or a failed read, is an error ("read key: line too long").
Result<crypto::SecretBytes> ReadSecretLine(int fd, const SecretLineForm& form);

inline Result<crypto::SecretBytes> ReadKeyLine(int fd) { return ReadSecretLine(fd, kKeyLine); }

}  // namespace tavrin::client
