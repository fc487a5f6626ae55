// The item store on a Redis server, shared by any number of relays.
//
// Every key of one item carries its item ID as a hash tag, "<prefix>{<id>}:item", so that
// an item's keys share one cluster slot and each step on them is one atomic script:
//
// - A small upload is stored in one round trip (SET ... PX <lifetime> NX in a script). A larger one
//   is appended piece by piece to a private incoming key, whose short expiry every piece
//   renews, so a relay that dies mid-upload leaves nothing behind for long; Publish
//   appends the last piece and renames the incoming key to the item's in one step.
// - Take claims the item in one round trip: a small one with GETDEL, a large one by
//   renaming it to a claim key of this request's own (of any number of relays asking at
//   once, only one rename can succeed), which is then read in pieces and deleted.
// - Redis's own expiry removes what nobody fetched; there is nothing left to sweep.
// - An outage never both refuses a request and carries it out. A call the relay gave up on
//   (a stalled Redis, a lost connection) may still reach Redis and run there later; so the
//   scripts that publish or claim an item first compare Redis's own clock (TIME) with the
//   moment the client may report the call failed (Client::ServerDeadline), and change
//   nothing when they run at or past it. The client never reports a sent call failed
//   before that moment. What is left: a reply lost after its script ran (Redis killed in
//   between) answers "unavailable" for an upload that is stored or an item that is gone.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "store/item_store.h"
#include "store/redis/client.h"

namespace tavrin::store {

class RedisStore final : public ItemStore {
 public:
  // Items up to this size come whole with Take, and uploads up to it are sent at once.
  static constexpr size_t kPieceSize = 256 * 1024;
  // How long an unfinished upload survives its last piece, and a claimed item the last
  // piece its download read.
  static constexpr std::chrono::seconds kIncomingLifetime{120};
  static constexpr std::chrono::minutes kClaimLifetime{10};

  // client must outlive the store. prefix begins every key; retention caps every item's
  // lifetime.
  RedisStore(redis::Client& client, std::string prefix, std::chrono::nanoseconds retention);

  boost::asio::awaitable<StoreResult<std::unique_ptr<IncomingItem>>> Receive(
      std::optional<uint64_t> announced_size) override;
  boost::asio::awaitable<StoreResult<TakenItem>> Take(std::string_view id,
                                                      std::string* head) override;
  boost::asio::awaitable<StoreResult<uint64_t>> Peek(std::string_view id) override;

  // Ready while Redis answers and is a master: a replica would refuse every write.
  boost::asio::awaitable<Status> CheckReady() override;

  // The key of item id, and the keys an upload or a claim keeps under a tag of its own.
  std::string ItemKey(std::string_view id) const;
  std::string IncomingKey(std::string_view tag) const;
  std::string ClaimKey(std::string_view id, std::string_view claim) const;

 private:
  class Incoming;
  class Remainder;

  redis::Client& client_;
  const std::string prefix_;
  const std::chrono::nanoseconds retention_;
};

// The client options the relay uses for its store: on every new connection it reads the
// server's maxmemory-policy and, once per process, logs a warning when that policy may
// evict items before anyone fetched them.
redis::ClientOptions StoreClientOptions();

}  // namespace tavrin::store
