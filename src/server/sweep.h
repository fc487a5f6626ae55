// The expiry sweep: at start-up and once an hour after, every item older than the
// retention leaves the store.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "server/item_store.h"

namespace tavrin::server {

using SweepClock = std::function<std::chrono::system_clock::time_point()>;
// Waits for the given time; false ends the sweeping.
using SweepSleep = std::function<bool(std::chrono::nanoseconds)>;

inline constexpr std::chrono::nanoseconds kSweepPeriod = std::chrono::hours(1);

// Writes "Expired and removed: <name>": for each entry a sweep tried to delete, and for
// each expired item a download found and deleted.
void LogExpired(std::string_view name);

// One sweep over the store at the clock's current time: deletes every entry older than
// ttl and logs each it tried to delete (LogExpired).
void cleanupExpiredFiles(ItemStore& store, std::chrono::nanoseconds ttl, const SweepClock& clock);

// The sweep task: sweep, sleep one period, and again, until sleep says stop. The first
// sweep comes at the start, so that a relay restarted more often than once a period
// still expires its items; the period is counted from the end of the previous sweep.
void RunSweeps(ItemStore& store, std::chrono::nanoseconds ttl, std::chrono::nanoseconds period,
               const SweepSleep& sleep, const SweepClock& clock);

// The sweep task on a thread of its own, on the system clock (hourly in the shipped relay).
// Destroying it wakes the task from its sleep and waits for a sweep in progress to end, so
// a relay that stops does not wait out the hour. store must outlive it.
class SweepThread {
 public:
  SweepThread(ItemStore& store, std::chrono::nanoseconds ttl,
              std::chrono::nanoseconds period = kSweepPeriod);
  ~SweepThread() = default;  // thread_ goes first: it is asked to stop and joined
  SweepThread(const SweepThread&) = delete;
  SweepThread& operator=(const SweepThread&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;
};

}  // namespace tavrin::server
