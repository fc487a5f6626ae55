// Key text typed in rather than given on the command line (`get -key -`), so that it stays
// out of the shell's history and the process list.
#pragma once

#include <cstddef>

#include "common/status.h"
#include "crypto/envelope.h"

namespace tavrin::client {

// The longest line taken as key text; key text has 44 characters.
inline constexpr size_t kMaxKeyLine = 1024;

// Reads one line from `fd`, its line ending (LF or CRLF) dropped; end of input also ends it.
// When `fd` is a terminal, "Key: " is asked on standard error first and the typing is not
// echoed. A line longer than kMaxKeyLine bytes, or a failed read, is an error.
Result<crypto::SecretBytes> ReadKeyLine(int fd);

}  // namespace tavrin::client
