/*
 * Puts clock and file times on one signed 128-bit nanosecond count, to compare ages or step back
 * in time.
 */
#include "store/file_times.h"

namespace tavrin::store {
namespace {

using Wide = __int128;
constexpr Wide kBillion = 1000000000;

Wide Nanoseconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

}  // namespace

bool OlderThan(const struct stat& st, std::chrono::nanoseconds ttl,
               std::chrono::system_clock::time_point now) {
  // Widened before multiplying: a 64-bit product would overflow for times past the year 2262.
  Wide mtime_ns = Wide{st.st_mtim.tv_sec} * kBillion + st.st_mtim.tv_nsec;
  return Nanoseconds(now) - mtime_ns > Wide{ttl.count()};
}

timespec TimeBefore(std::chrono::system_clock::time_point now, std::chrono::nanoseconds ago) {
  Wide ns = Nanoseconds(now) - Wide{ago.count()};
  // Division truncates toward zero, so before 1970 the remainder can be negative: -1 ns gives 0 s
  // and -1, corrected below to -1 s and 999999999 ns.
  Wide seconds = ns / kBillion;
  Wide rest = ns % kBillion;
  if (rest < 0) {  // tv_nsec is never negative
    rest += kBillion;
    --seconds;
  }
  return timespec{static_cast<time_t>(seconds), static_cast<long>(rest)};
}

}  // namespace tavrin::store
