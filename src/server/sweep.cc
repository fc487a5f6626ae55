/*
 * Drives the store's expiry: RunSweeps repeats sweeps until its sleep function returns false, and
 * each sweep logs the names the store reports. Sleep and clock are passed in, so the loop itself
 * is not tied to real time.
 */
#include "server/sweep.h"

#include <string>
#include <thread>

#include "common/log.h"

namespace tavrin::server {

// The clock is read once per sweep, before the store begins.
void cleanupExpiredFiles(ItemStore& store, std::chrono::nanoseconds ttl, const SweepClock& clock) {
  store.SweepExpired(ttl, clock(), [](std::string_view name) {
    std::string line = "Expired and removed: ";
    line.append(name);
    log::Line(line);
  });
}

void RunSweeps(ItemStore& store, std::chrono::nanoseconds ttl, std::chrono::nanoseconds period,
               const SweepSleep& sleep, const SweepClock& clock) {
  while (sleep(period)) cleanupExpiredFiles(store, ttl, clock);
}

// The detached thread holds store by reference, so store must live until the process ends; ttl is
// copied.
void StartHourlySweeps(ItemStore& store, std::chrono::nanoseconds ttl) {
  // Never joined: like the request tasks, the sweep ends with the process.
  std::thread([&store, ttl] {
    RunSweeps(
        store, ttl, kSweepPeriod,
        [](std::chrono::nanoseconds period) {
          std::this_thread::sleep_for(period);
          return true;
        },
        [] { return std::chrono::system_clock::now(); });
  }).detach();
}

}  // namespace tavrin::server
