// Where the relay keeps its items: store an incoming body under a new item ID, hand an
// item out once, sweep out the expired ones. The filesystem (fs_item_store.h) is the only
// implementation for now; the interface leaves room for a store shared by many relays.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/status.h"

namespace tavrin::server {

// An upload being received. Nothing of it can be reached under any item ID until Publish
// succeeds; destroying it unpublished discards everything written so far.
class IncomingItem {
 public:
  virtual ~IncomingItem() = default;

  // Appends body bytes. A failure is remembered and reported by Publish; appends after a
  // failure are dropped, so the caller can go on reading the body to its end.
  virtual void Append(std::string_view bytes) = 0;
  // Bytes appended so far.
  virtual uint64_t size() const = 0;
  // Makes the whole body reachable as item id. Fails with the message text of the first
  // failed operation ("write uploads/<id>: no space left on device").
  virtual Status Publish(std::string_view id) = 0;
};

// The part of a taken item that did not come with Take.
class ItemRemainder {
 public:
  virtual ~ItemRemainder() = default;
  // Reads up to capacity of the next bytes; never returns 0 before the item's end.
  virtual Result<size_t> Read(char* buffer, size_t capacity) = 0;
};

enum class TakeOutcome {
  kTaken,      // the caller now owns the item; nobody else can take it
  kMissing,    // no such item (never stored, already taken, expired, or an id that
               // cannot name one)
  kReadError,  // the id names something that cannot be read as an item; nothing touched
};

struct TakenItem {
  TakeOutcome outcome = TakeOutcome::kMissing;
  uint64_t size = 0;                    // kTaken: the item's whole length
  std::unique_ptr<ItemRemainder> rest;  // kTaken: set when head holds less than size
};

// Every method may be called from many threads at once.
class ItemStore {
 public:
  virtual ~ItemStore() = default;

  // Starts receiving a new item. Never null; failures surface through the IncomingItem.
  virtual std::unique_ptr<IncomingItem> Receive() = 0;

  // Hands out the item named id exactly once: of concurrent calls for one item, one gets
  // kTaken and the others kMissing. On kTaken, head holds the item's first bytes (all of a
  // small item) and the item is no longer in the store. When the item cannot be read it
  // stays where it is. An id holding "/" or "\", or equal to "..", is kMissing.
  virtual TakenItem Take(std::string_view id, std::string* head) = 0;

  // Deletes every entry strictly older than ttl at `now`, in ascending byte order of
  // name, calling removed(name) for each one it tried to delete, whether or not that
  // worked. A store that cannot be listed is skipped without a word.
  virtual void SweepExpired(std::chrono::nanoseconds ttl, std::chrono::system_clock::time_point now,
                            const std::function<void(std::string_view name)>& removed) = 0;
};

}  // namespace tavrin::server
