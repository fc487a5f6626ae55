// Where the relay keeps its items: store an incoming body under a new item ID, hand an
// item out once. A storage directory (filesystem_store.h) and Redis (redis_store.h) keep
// them; the interface is shaped for a store on a networked engine, where every call is a
// round trip: each call is awaited on the calling connection's executor and never blocks
// it. How expired items leave is each store's own business: the relay only sees them
// missing.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"
#include "metrics/relay_metrics.h"

namespace tavrin::store {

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

template <typename T = void>
class StoreResult;

// An outcome and, on a failure, what went wrong; every StoreResult<T> is one too, so a
// failure passes from a call of one kind to a call of another as it is.
template <>
class StoreResult<void> {
 public:
  StoreResult() = default;
  static StoreResult Failed(StoreOutcome outcome, std::string detail) {
    return StoreResult(outcome, std::move(detail));
  }

  bool ok() const { return outcome == StoreOutcome::kOk; }

  StoreOutcome outcome = StoreOutcome::kOk;
  std::string detail;  // for the log: what failed ("write uploads/<id>: no space left")

 private:
  StoreResult(StoreOutcome failed, std::string why) : outcome(failed), detail(std::move(why)) {}
};

using StoreStatus = StoreResult<>;

// An outcome with the value a kOk brings; value is left empty on any other outcome.
template <typename T>
class StoreResult : public StoreStatus {
 public:
  StoreResult(StoreStatus status) : StoreStatus(std::move(status)) {}
  template <typename U>
  requires std::convertible_to<U, T> StoreResult(U&& ok_value) : value(std::forward<U>(ok_value)) {}

  T value{};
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
  // Makes the whole body reachable as item id, the ID it was received for, to be kept for the
  // shorter of lifetime and the store's retention; past that it is missing to Take. Once it
  // succeeds the item survives a crash of the relay or of the machine (as far as the store promises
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

// What a successful Take hands over.
struct TakenItem {
  uint64_t size = 0;                    // the item's whole length
  std::unique_ptr<ItemRemainder> rest;  // set when head holds less than size
};

// Every method may be called from many threads at once. Strings and buffers passed by
// reference must stay alive until the call's await completes.
class ItemStore {
 public:
  virtual ~ItemStore() = default;

  // Starts receiving a new item, to be published as id, whose body length is
  // announced_size when the request said so. Fails with kFull when an item of that length
  // could not be stored anyway. The ID comes before the body so that a store may keep the
  // pieces beside the item they will be (a Redis Cluster keeps one item in one slot).
  virtual boost::asio::awaitable<StoreResult<std::unique_ptr<IncomingItem>>> Receive(
      std::string_view id, std::optional<uint64_t> announced_size) = 0;

  // Stores body, the whole of an upload already at hand, as item id: what Receive of its
  // length, Append of it and Publish(id, lifetime) do, with their outcomes, in one call, so
  // that a store can do it in one step instead of three. body must stay alive until the
  // await completes.
  virtual boost::asio::awaitable<StoreStatus> StoreWhole(std::string_view body, std::string_view id,
                                                         std::chrono::nanoseconds lifetime);

  // Hands out the item named id exactly once: of concurrent calls for one item, one gets
  // kOk and the others kMissing. An item past its expiry is kMissing, as if never stored,
  // whenever the store clears such items away. On kOk, head holds the item's first bytes
  // (all of a small item) and the item is no longer in the store, and stays gone after a
  // crash. When the item cannot be read or claimed it stays where it is (kReadError).
  virtual boost::asio::awaitable<StoreResult<TakenItem>> Take(std::string_view id,
                                                              std::string* head) = 0;

  // What the store holds and the room it has left, for the relay's figures; each figure
  // the store cannot give without a round trip or a scan stays unset. Takes no lock that
  // a call above waits on.
  virtual metrics::StoreFigures Figures() const { return {}; }

  // Whether the store could serve an upload now, for a readiness check: fails with a
  // one-line reason ("storage directory not writable: ...") when it could not.
  virtual boost::asio::awaitable<Status> CheckReady() { co_return Status(); }

  // The length of the item named id, which stays where it is: what Take would answer,
  // without handing anything out (kMissing, kReadError and kUnavailable as Take has them).
  virtual boost::asio::awaitable<StoreResult<uint64_t>> Peek(std::string_view id) = 0;
};

}  // namespace tavrin::store
