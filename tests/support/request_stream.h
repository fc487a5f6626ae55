// A stream of uploads and downloads through relays while the Redis behind them changes
// shape (slots move, a master dies): what each request got, and how often each
// acknowledged item came out.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace tavrin::testing {

struct Tally {
  std::mutex mutex;
  std::map<int, int> statuses;                // how many requests got each status
  std::map<std::string, std::string> stored;  // acknowledged items, by ID
  std::map<std::string, int> delivered;       // by ID; a wrong body counts 1000 times

  size_t Acknowledged();
  size_t Delivered();
  // Requests answered with anything but 200, 404 or 503 (503: the store unavailable).
  int Unexpected();
};

// size bytes that differ with seed.
std::string Body(size_t size, int seed);

// Uploads items of size bytes through the relay on port up and downloads each through
// down, retrying a download answered 503, until stop is set and every acknowledged item
// is out or missing. seed makes the bodies of one stream differ from another's.
void Stream(uint16_t up, uint16_t down, size_t size, int seed, const std::atomic<bool>& stop,
            Tally& tally);

// Streams 1 KiB items from the relay on port a to the one on b and 1 MiB items the other
// way; once a few are acknowledged, runs change (kills a master, say), waits until settled
// holds and ten more items have come out, and stops. False when a wait timed out.
bool StreamThroughChange(uint16_t a, uint16_t b, const std::function<void()>& change,
                         const std::function<bool()>& settled, Tally& tally);

// What twenty simultaneous downloads of one item got, sent alternately to two relays.
struct Race {
  int delivered = 0;  // 200 with the whole body
  int missing = 0;    // 404
  int other = 0;
};
Race RaceDownloads(uint16_t a, uint16_t b, const std::string& id, const std::string& body);

}  // namespace tavrin::testing
