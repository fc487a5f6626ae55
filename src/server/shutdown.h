// The relay's orderly shutdown on SIGTERM or SIGINT, as far as it is plain data: how long
// requests in flight may run on, and what the one log line of a shutdown says.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tavrin::server {

// How long the requests in flight may take to finish once the first signal came.
inline constexpr std::chrono::seconds kShutdownGrace(10);

// How a stop went: of the connections in the middle of a request when it began (or that
// began one just then), how many finished it and how many were cut off when the grace
// period ran out.
struct StopTally {
  uint64_t finished = 0;
  uint64_t cut_off = 0;
};

// "Shutting down on SIGTERM: 2 requests in flight finished, 0 cut off".
std::string ShutdownLine(int signal_number, const StopTally& tally);

}  // namespace tavrin::server
