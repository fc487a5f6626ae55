// The dialogue with the user on standard output.
#pragma once

#include <string_view>

namespace tavrin::client {

// Writes text to standard output and flushes it: each step must show before the slow work
// after it, and in order with the progress line, even when the output is a pipe.
void Say(std::string_view text);

// Says the error line and gives the exit status of a failed run.
int Fail(std::string_view line);

}  // namespace tavrin::client
