/*
 * Keeps open connections and upload allowance per address group in a hash table, with two lists
 * that order the groups by use. An entry sits in idle_ while it has no connections and in busy_
 * otherwise, and its place iterator must follow it. Connect and TakeUpload create entries through
 * Find, which evicts from the idle end when the table is full.
 */
#include "server/address_table.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace tavrin::server {

namespace {

// A seed the clients cannot know, so that they cannot choose addresses that all land in
// one bucket of the hash table.
uint64_t RandomSeed() {
  std::random_device device;
  return (uint64_t{device()} << 32) ^ device();
}

}  // namespace

size_t AddressTable::Hash::operator()(const AddressGroup& group) const {
  uint64_t high, low;
  std::memcpy(&high, group.bytes.data(), 8);
  std::memcpy(&low, group.bytes.data() + 8, 8);
  uint64_t h = (high ^ seed) * 0x9e3779b97f4a7c15u;
  h = (h ^ (h >> 32) ^ low) * 0xbf58476d1ce4e5b9u;
  return static_cast<size_t>(h ^ (h >> 29));
}

AddressTable::AddressTable(AddressLimits limits)
    : limits_(limits), entries_(0, Hash{RandomSeed()}) {
  // Skipping 0 avoids a division by zero. With 6 uploads a minute and a burst of 3, interval_ is
  // 10 s and tolerance_ 20 s; a burst of 0 counts as 1.
  if (limits_.uploads_per_minute > 0) {
    interval_ = std::chrono::duration_cast<Clock::duration>(std::chrono::minutes(1)) /
                limits_.uploads_per_minute;
    tolerance_ = interval_ * static_cast<int64_t>(std::max<uint64_t>(1, limits_.upload_burst) - 1);
  }
}

AddressTable::Entry* AddressTable::Find(const AddressGroup& group, bool make) {
  if (auto found = entries_.find(group); found != entries_.end()) return &found->second;
  if (!make) return nullptr;
  if (entries_.size() >= limits_.capacity) {
    if (idle_.empty()) return nullptr;
    // The key is a reference into idle_, so the list node may go only after the erase.
    entries_.erase(idle_.back());
    idle_.pop_back();
  }
  // Pushed first, so that begin() is the new group's node. The earliest time as full_at means a
  // full bucket.
  idle_.push_front(group);
  return &entries_
              .emplace(group, Entry{.full_at = Clock::time_point::min(), .place = idle_.begin()})
              .first->second;
}

void AddressTable::MarkUsed(Entry& entry) {
  // splice moves the node without invalidating place, but the list chosen must be the one that
  // holds it.
  std::list<AddressGroup>& list = entry.connections > 0 ? busy_ : idle_;
  list.splice(list.begin(), list, entry.place);
}

AddressTable::Admission AddressTable::Connect(const AddressGroup& group) {
  Entry* entry = Find(group, true);
  if (entry == nullptr) return Admission::kUncounted;
  // Checked before counting, so a refused connection needs no Disconnect.
  if (limits_.connections > 0 && entry->connections >= limits_.connections) {
    return Admission::kRefused;
  }
  if (entry->connections++ == 0) {
    busy_.splice(busy_.begin(), idle_, entry->place);
  } else {
    MarkUsed(*entry);
  }
  return Admission::kCounted;
}

void AddressTable::Disconnect(const AddressGroup& group) {
  Entry* entry = Find(group, false);
  if (entry == nullptr || entry->connections == 0) return;
  if (--entry->connections == 0) {
    idle_.splice(idle_.begin(), busy_, entry->place);
  } else {
    MarkUsed(*entry);
  }
}

std::optional<std::chrono::seconds> AddressTable::TakeUpload(const AddressGroup& group,
                                                             Clock::time_point now) {
  if (limits_.uploads_per_minute == 0) return std::nullopt;
  Entry* entry = Find(group, true);
  if (entry == nullptr) return std::nullopt;  // nowhere to count it
  MarkUsed(*entry);
  // A full_at in the past counts as now, so unused time never saves up more than the burst.
  const Clock::time_point from = std::max(entry->full_at, now);
  // With those 10 s and 20 s, three uploads at time 0 move full_at to 30 s; a fourth finds 30 over
  // 20 and waits 10 s. A refusal leaves full_at alone, so retrying costs no token.
  if (from - now > tolerance_) {
    const Clock::duration wait = from - now - tolerance_;
    return std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(wait));
  }
  entry->full_at = from + interval_;
  return std::nullopt;
}

}  // namespace tavrin::server
