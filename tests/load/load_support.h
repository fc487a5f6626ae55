// What the load and fault tests share: bodies that prove their own integrity, the relay's
// memory figure, running many clients at once, and the relay's replies as plain values.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/relay.h"

namespace tavrin::testing {

// size bytes (at least 64) that start with "load <seed> <size>\n" and go on with bytes
// drawn from seed, so any item can be checked whole without remembering what was sent.
std::string PatternBody(uint64_t seed, size_t size);

// Whether bytes are exactly one PatternBody: a truncated, padded or mixed body is not.
bool IsPatternBody(std::string_view bytes);

// The resident set of a process in KiB (VmRSS of /proc/PID/status), or -1.
int64_t ResidentKib(pid_t pid);

// options for a relay that many clients share. Every client of these tests comes from
// loopback, one address standing for all of them, so loopback is exempt from the relay's
// per-address limits, through the key that exists for that.
RelayOptions ManyClients(RelayOptions options = {});

// Runs client(i) for i in [0, n) on n threads at once and waits for them all.
void RunClients(int n, const std::function<void(int)>& client);

// The names of every regular file below dir, at any depth, relative to it.
std::vector<std::string> FilesBelow(const std::filesystem::path& dir);

// An item ID's shape: 36 characters of lower-case hex digits and "-".
bool LooksLikeItemId(std::string_view name);

// Makes the test process's open-file limit its hard maximum; returns the new soft limit.
uint64_t RaiseOpenFileLimit();

}  // namespace tavrin::testing
