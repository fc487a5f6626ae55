/*
 * Compares the whole line that ShutdownLine returns with literal text, case by case from one
 * table.
 */
#include "server/shutdown.h"

#include <signal.h>

#include <gtest/gtest.h>

namespace tavrin::server {
namespace {

TEST(ShutdownLineTest, NamesTheSignalAndCountsBothOutcomes) {
  struct Case {
    int signal_number;
    StopTally tally;
    std::string line;
  };
  // Finished counts of 0, 1 and 2 cover both sides of the singular, and SIGHUP, which is 1 on
  // Linux, takes the numeric fallback.
  const Case cases[] = {
      {SIGTERM, {0, 0}, "Shutting down on SIGTERM: 0 requests in flight finished, 0 cut off"},
      {SIGINT, {1, 0}, "Shutting down on SIGINT: 1 request in flight finished, 0 cut off"},
      {SIGTERM, {2, 3}, "Shutting down on SIGTERM: 2 requests in flight finished, 3 cut off"},
      {SIGHUP, {0, 1}, "Shutting down on signal 1: 0 requests in flight finished, 1 cut off"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.line, ShutdownLine(c.signal_number, c.tally));
  }
}

}  // namespace
}  // namespace tavrin::server
