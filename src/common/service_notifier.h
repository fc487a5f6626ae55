// Tells the service manager how a service is doing, over the datagram socket it names in
// NOTIFY_SOCKET: "READY=1" once the service listens, "STOPPING=1" when an orderly stop
// begins, "WATCHDOG=1" at intervals when the unit asks for a watchdog. Spoken directly:
// each message is one datagram of "KEY=value" lines, so a few lines replace a library.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"

namespace tavrin {

class ServiceNotifier {
 public:
  // The socket NOTIFY_SOCKET names, or none when it is unset (the process was not started
  // by a service manager that listens).
  static ServiceNotifier FromEnvironment();

  // address: a file system path, or "@name" for a socket in the abstract namespace; empty
  // for none.
  explicit ServiceNotifier(std::string address) : address_(std::move(address)) {}

  // Whether there is a socket to send to; without one Notify does nothing.
  bool active() const { return !address_.empty(); }

  // Sends state (one or more "KEY=value" lines) as one datagram. Fails with the reason
  // ("notify @/run/x: connection refused") when the datagram cannot be sent.
  Status Notify(std::string_view state) const;

 private:
  std::string address_;
};

// How often a service should send "WATCHDOG=1": half the timeout the service manager set
// in WATCHDOG_USEC (as its own documentation advises), when that is a positive number and
// WATCHDOG_PID, if set, names this process (self). nullopt: no watchdog.
std::optional<std::chrono::microseconds> WatchdogInterval(const char* usec, const char* pid,
                                                          pid_t self);

// The same, read from this process's environment.
std::optional<std::chrono::microseconds> WatchdogIntervalFromEnvironment();

}  // namespace tavrin
