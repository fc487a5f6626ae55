// What `send -file -` seals: the bytes piped into standard input.
#pragma once

#include <cstddef>
#include <string>

#include "common/status.h"

namespace tavrin::client {

// The name a payload record read from standard input carries when no -name is given.
inline constexpr char kStandardInputName[] = "stdin.txt";

// Fails when `fd` (standard input) is a terminal: nobody means to type a file, and a read
// would only wait for them.
Status RefuseTerminal(int fd);

// Everything `fd` (standard input) holds until its end, but never more than `limit` + 1
// bytes: a caller that gets more knows the input is over the limit. The string's capacity is
// `capacity` from the start (pages never written cost no memory), so a caller that grows it
// in place up to that never copies it. Refuses a terminal as RefuseTerminal does; failures
// read "read standard input: <why>".
Result<std::string> ReadPipedInput(int fd, size_t limit, size_t capacity = 0);

}  // namespace tavrin::client
