// The expiry sweep: once an hour, every item older than the retention leaves the store.
#pragma once

#include <chrono>
#include <functional>

#include "server/item_store.h"

namespace tavrin::server {

using SweepClock = std::function<std::chrono::system_clock::time_point()>;
// Waits for the given time; false ends the sweeping.
using SweepSleep = std::function<bool(std::chrono::nanoseconds)>;

inline constexpr std::chrono::nanoseconds kSweepPeriod = std::chrono::hours(1);

// One sweep over the store at the clock's current time: deletes every entry older than
// ttl and writes "Expired and removed: <name>" for each it tried to delete.
void cleanupExpiredFiles(ItemStore& store, std::chrono::nanoseconds ttl, const SweepClock& clock);

// The sweep task: sleep one period, sweep, and again, until sleep says stop. The first
// sweep therefore comes one period after the start, and the period is counted from the
// end of the previous sweep.
void RunSweeps(ItemStore& store, std::chrono::nanoseconds ttl, std::chrono::nanoseconds period,
               const SweepSleep& sleep, const SweepClock& clock);

// Starts the shipped task on a thread of its own that lives as long as the process:
// hourly, on the system clock. store must outlive the process's serving.
void StartHourlySweeps(ItemStore& store, std::chrono::nanoseconds ttl);

}  // namespace tavrin::server
