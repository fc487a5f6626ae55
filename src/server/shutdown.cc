/*
 * Builds the shutdown log line from a signal number and a tally, touching no shared state.
 */
#include "server/shutdown.h"

#include <signal.h>

namespace tavrin::server {

std::string ShutdownLine(int signal_number, const StopTally& tally) {
  std::string line = "Shutting down on ";
  switch (signal_number) {
    case SIGTERM:
      line.append("SIGTERM");
      break;
    case SIGINT:
      line.append("SIGINT");
      break;
    default:
      // Other signals appear by number, so 1 gives "signal 1".
      line.append("signal ").append(std::to_string(signal_number));
  }
  line.append(": ").append(std::to_string(tally.finished));
  // Singular for exactly 1; zero reads "0 requests".
  line.append(tally.finished == 1 ? " request" : " requests");
  line.append(" in flight finished, ").append(std::to_string(tally.cut_off)).append(" cut off");
  return line;
}

}  // namespace tavrin::server
