// The dialogue with the user on standard output.
#pragma once

#include <string_view>

#include "common/status.h"

namespace tavrin::client {

// Writes text to standard output and flushes it: each step must show before the slow work
// after it, and in order with the progress line, even when the output is a pipe. A failure
// is kept by the stream and shows in OutputStatus.
void Say(std::string_view text);

// Says the error line and gives the exit status of a failed run.
int Fail(std::string_view line);

// Whether everything written to standard output so far got there; the failure when not.
Status OutputStatus();

// Reports on standard error that standard output failed, and gives the exit status: what
// the user should have seen (a key, a saved name) never reached them, so the run failed.
int FailOutput(const Status& why);

}  // namespace tavrin::client
