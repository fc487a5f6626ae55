// The expiry sweep, for a store whose expired items stay until someone removes them (the
// storage directory; Redis expires its items by itself): at start-up and once an hour
// after, every item older than the retention leaves the store.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <string_view>

#include "common/status.h"

namespace tavrin::store {

// How one removal by a sweep went: the entry's name, and ok or why it is still there.
using SweepReport = std::function<void(std::string_view name, const Status& removal)>;

// A store the sweep can clear.
class Sweepable {
 public:
  virtual ~Sweepable() = default;

  // Deletes every item strictly older than ttl at `now` (entries that cannot be items are
  // left alone), in the order the store lists them, calling report for each one it tried
  // to delete, once the attempt is over. A store that cannot be listed is skipped without
  // a word. report must stay alive until the await completes.
  virtual boost::asio::awaitable<void> SweepExpired(std::chrono::nanoseconds ttl,
                                                    std::chrono::system_clock::time_point now,
                                                    const SweepReport& report) = 0;
};

using SweepClock = std::function<std::chrono::system_clock::time_point()>;
// Waits for the given time; false ends the sweeping.
using SweepSleep = std::function<bool(std::chrono::nanoseconds)>;

inline constexpr std::chrono::nanoseconds kSweepPeriod = std::chrono::hours(1);

// Writes "Expired and removed: <name>": for each entry a sweep deleted, and for each
// expired item a download found and deleted.
void LogExpired(std::string_view name);
// Writes "Expired but not removed: <name>: <why>" for an entry a sweep failed to delete.
void LogNotRemoved(std::string_view name, const Status& why);

// One sweep over the store at the clock's current time: deletes every entry older than
// ttl and logs each it deleted (LogExpired) or failed to (LogNotRemoved).
void cleanupExpiredFiles(Sweepable& store, std::chrono::nanoseconds ttl, const SweepClock& clock);

// The sweep task: sweep, sleep one period, and again, until sleep says stop. The first
// sweep comes at the start, so that a relay restarted more often than once a period
// still expires its items; the period is counted from the end of the previous sweep.
void RunSweeps(Sweepable& store, std::chrono::nanoseconds ttl, std::chrono::nanoseconds period,
               const SweepSleep& sleep, const SweepClock& clock);

// The sweep task on a thread of its own, on the system clock (hourly in the shipped relay).
// Destroying it wakes the task from its sleep and waits for a sweep in progress to end, so
// a relay that stops does not wait out the hour. store must outlive it.
class SweepThread {
 public:
  SweepThread(Sweepable& store, std::chrono::nanoseconds ttl,
              std::chrono::nanoseconds period = kSweepPeriod);
  ~SweepThread() = default;  // thread_ goes first: it is asked to stop and joined
  SweepThread(const SweepThread&) = delete;
  SweepThread& operator=(const SweepThread&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;
};

}  // namespace tavrin::store
