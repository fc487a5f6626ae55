// What each client address has used of the per-address limits: its open connections and
// its uploads' token bucket, in a table of fixed most size. The time is passed in, so the
// table is plain data and its tests never sleep; it takes no lock (ClientLimits does).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>

#include "server/client_address.h"

namespace tavrin::server {

struct AddressLimits {
  // Uploads one group may start: `upload_burst` at once, then `uploads_per_minute` (the
  // bucket refills one token every minute / uploads_per_minute). 0: uploads are not limited.
  uint64_t uploads_per_minute = 0;
  uint64_t upload_burst = 1;
  uint64_t connections = 0;  // open connections per group; 0: not limited
  // Groups remembered at most. A group that is forgotten starts afresh (a full bucket),
  // which it would also have done after a quiet while; one with open connections is never
  // forgotten.
  size_t capacity = 65536;
};

class AddressTable {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Admission {
    kCounted,    // the connection counts against its group until Disconnect
    kRefused,    // the group has its limit of connections open
    kUncounted,  // every remembered group has connections open: no room to count this one
  };

  explicit AddressTable(AddressLimits limits);

  // A new connection from group. Only a kCounted one may be given back with Disconnect.
  Admission Connect(const AddressGroup& group);
  void Disconnect(const AddressGroup& group);

  // Takes one token from the group's bucket at `now`: nothing when there was one, else how
  // long until there will be (never less than a second: it becomes Retry-After).
  std::optional<std::chrono::seconds> TakeUpload(const AddressGroup& group, Clock::time_point now);

  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    // When the bucket is full again: the generic cell rate form of a token bucket, which
    // needs one time instead of a count and the time it was counted.
    Clock::time_point full_at;
    uint64_t connections = 0;
    std::list<AddressGroup>::iterator place;  // in idle_ (no connections) or busy_
  };
  struct Hash {
    uint64_t seed;
    size_t operator()(const AddressGroup& group) const;
  };

  // The group's entry, made (forgetting the longest unused group without connections when
  // the table is full) if needed; null when there is no room.
  Entry* Find(const AddressGroup& group, bool make);
  void MarkUsed(Entry& entry);

  AddressLimits limits_;
  Clock::duration interval_{};   // between two tokens
  Clock::duration tolerance_{};  // how far ahead of now full_at may run: a burst less one
  std::unordered_map<AddressGroup, Entry, Hash> entries_;
  std::list<AddressGroup> idle_;  // groups without connections, the most recently used first
  std::list<AddressGroup> busy_;  // groups with connections
};

}  // namespace tavrin::server
