// File times as the directory store reads them: an item's age is its file's modification
// time, and a shorter lifetime is a time set back.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <ctime>

namespace tavrin::store {

// Seconds by which a file system may round a file time it keeps (FAT's two).
inline constexpr time_t kCoarsestFileTime = 2;

// Whether the entry's modification time lies strictly more than ttl before now. Counted
// in 128 bits so that no file time, however far off, can wrap the subtraction.
bool OlderThan(const struct stat& st, std::chrono::nanoseconds ttl,
               std::chrono::system_clock::time_point now);

// The time `ago` before now, as a file time.
timespec TimeBefore(std::chrono::system_clock::time_point now, std::chrono::nanoseconds ago);

}  // namespace tavrin::store
