/*
 * Drives a store's expiry coroutine from ordinary blocking code and logs the outcome of each
 * removal. SweepThread runs RunSweeps on its own thread, which calls cleanupExpiredFiles between
 * sleeps. The sleep and the clock are passed in, so the loop itself knows nothing of threads or
 * real time.
 */
#include "store/sweep.h"

#include <string>

#include "common/log.h"
#include "store/run_to_completion.h"

namespace tavrin::store {

void LogExpired(std::string_view name) {
  std::string line = "Expired and removed: ";
  line.append(name);
  log::Line(line);
}

void LogNotRemoved(std::string_view name, const Status& why) {
  std::string line = "Expired but not removed: ";
  line.append(name).append(": ").append(why.message());
  log::Line(line);
}

void cleanupExpiredFiles(Sweepable& store, std::chrono::nanoseconds ttl, const SweepClock& clock) {
  // The report is a temporary that lives to the end of this statement; blocking here keeps it
  // alive for the whole coroutine.
  RunToCompletion(
      store.SweepExpired(ttl, clock(), [](std::string_view name, const Status& removal) {
        if (removal.ok()) {
          LogExpired(name);
        } else {
          LogNotRemoved(name, removal);
        }
      }));
}

void RunSweeps(Sweepable& store, std::chrono::nanoseconds ttl, std::chrono::nanoseconds period,
               const SweepSleep& sleep, const SweepClock& clock) {
  do {
    cleanupExpiredFiles(store, ttl, clock);
  } while (sleep(period));
}

SweepThread::SweepThread(Sweepable& store, std::chrono::nanoseconds ttl,
                         std::chrono::nanoseconds period)
    : thread_([this, &store, ttl, period](std::stop_token stop) {
        auto sleep = [this, &stop](std::chrono::nanoseconds length) {
          std::unique_lock lock(mutex_);
          // Nothing but a stop request ends the wait early.
          wake_.wait_for(lock, stop, length, [] { return false; });
          // True after a full period. A stop requested during a sweep shows up here, as the next
          // wait then returns at once.
          return !stop.stop_requested();
        };
        RunSweeps(store, ttl, period, sleep, [] { return std::chrono::system_clock::now(); });
      }) {}

}  // namespace tavrin::store
