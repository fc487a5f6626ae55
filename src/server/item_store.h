// Where the relay keeps its items: store an incoming body under a new item ID, hand an
// item out once, sweep out the expired ones. The filesystem (fs_item_store.h) is the only
// implementation for now; the interface is shaped for a store on a networked engine too,
// where every call is a round trip: each call is awaited on the calling connection's
// executor and never blocks it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"

namespace tavrin::server {

// How a store call ended. Each outcome is answered differently by the relay.
enum class StoreOutcome {
  kOk,
  kMissing,       // no such item (never stored, already taken, expired, or an id that
                  // cannot name one)
  kReadError,     // the item is there but cannot be read or claimed; it stays
  kStorageError,  // an upload could not be stored
  kFull,          // storing would break a space limit of the store
  kUnavailable,   // the store cannot be reached just now
};

struct StoreStatus {
  StoreOutcome outcome = StoreOutcome::kOk;
  std::string detail;  // for the log: what failed ("write uploads/<id>: no space left")

  static StoreStatus Failed(StoreOutcome outcome, std::string detail) {
    return {outcome, std::move(detail)};
  }
  bool ok() const { return outcome == StoreOutcome::kOk; }
};

// An upload being received. Nothing of it can be reached under any item ID until Publish
// succeeds; destroying it unpublished discards everything written so far (the store
// finishes that off the caller's thread). Calls on one item are made one after another.
class IncomingItem {
 public:
  virtual ~IncomingItem() = default;

  // Appends body bytes; bytes must stay alive until the await completes. A failure ends
  // the upload: the caller answers it without reading the rest. A store may instead
  // remember a failure, drop later appends and report it from Publish.
  virtual boost::asio::awaitable<StoreStatus> Append(std::string_view bytes) = 0;
  // Bytes appended so far.
  virtual uint64_t size() const = 0;
  // Makes the whole body reachable as item id, to be kept for the shorter of lifetime and
  // the store's retention; past that it is missing to Take. Once it succeeds the item
  // survives a crash of the relay or of the machine (as far as the store promises
  // durability at all).
  virtual boost::asio::awaitable<StoreStatus> Publish(std::string_view id,
                                                      std::chrono::nanoseconds lifetime) = 0;
};

// The part of a taken item that did not come with Take. Destroying it early is fine.
class ItemRemainder {
 public:
  virtual ~ItemRemainder() = default;
  // Reads up to capacity of the next bytes into buffer, which must stay alive until the
  // await completes; never returns 0 before the item's end.
  virtual boost::asio::awaitable<Result<size_t>> Read(char* buffer, size_t capacity) = 0;
};

struct TakenItem {
  StoreOutcome outcome = StoreOutcome::kMissing;  // kOk: the caller now owns the item
  std::string detail;                             // for the log, on failures
  uint64_t size = 0;                              // kOk: the item's whole length
  // kMissing: there was such an item, past its expiry; it is deleted now. (A store whose
  // engine expires items by itself never sees them.)
  bool expired = false;
  std::unique_ptr<ItemRemainder> rest;  // kOk: set when head holds less than size
};

struct Receiving {
  StoreStatus status;                  // a failure here refuses the upload before its body
  std::unique_ptr<IncomingItem> item;  // set when status is ok
};

// Every method may be called from many threads at once. Strings and buffers passed by
// reference must stay alive until the call's await completes.
class ItemStore {
 public:
  virtual ~ItemStore() = default;

  // Starts receiving a new item, whose body length is announced_size when the request
  // said so. Fails with kFull when an item of that length could not be stored anyway.
  virtual boost::asio::awaitable<Receiving> Receive(std::optional<uint64_t> announced_size) = 0;

  // Hands out the item named id exactly once: of concurrent calls for one item, one gets
  // kOk and the others kMissing. An item past its expiry is kMissing, as if never stored,
  // whether or not a sweep has run. On kOk, head holds the item's first bytes (all of a small
  // item) and the item is no longer in the store, and stays gone after a crash. When the
  // item cannot be read or claimed it stays where it is (kReadError).
  virtual boost::asio::awaitable<TakenItem> Take(std::string_view id, std::string* head) = 0;

  // Deletes every item strictly older than ttl at `now` (entries that cannot be items are
  // left alone), in ascending byte order of name, calling removed(name) for each one it tried to
  // delete, whether or not that worked. A store that cannot be listed is skipped without a word.
  virtual boost::asio::awaitable<void> SweepExpired(
      std::chrono::nanoseconds ttl, std::chrono::system_clock::time_point now,
      const std::function<void(std::string_view name)>& removed) = 0;
};

}  // namespace tavrin::server
