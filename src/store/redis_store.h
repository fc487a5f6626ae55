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
// - An upload's pieces wait under its item ID, so that they are in the item's slot when the
//   last piece makes them the item.
// - Scripts are sent by their SHA1 (EVALSHA), learnt from the first server asked; a server
//   that does not know one yet (a new node, a restart, a failover) gets the whole script.
// - Redis's own expiry removes what nobody fetched; there is nothing left to sweep.
// - An outage never both refuses a request and carries it out. A call the relay gave up on
//   (a stalled Redis, a lost connection) may still reach Redis and run there later; so the
//   scripts that publish or claim an item first compare Redis's own clock (TIME) with the
//   moment the client may report the call failed (Client::ServerDeadline), and change
//   nothing when they run at or past it. The client never reports a sent call failed
//   before that moment. What is left: a reply lost after its script ran (Redis killed in
//   between) answers "unavailable" for an upload that is stored or an item that is gone.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/item_store.h"
#include "store/redis/client.h"
#include "store/redis/router.h"

namespace tavrin::store {

class RedisStore final : public ItemStore {
 public:
  // Items up to this size come whole with Take, and uploads up to it are sent at once.
  static constexpr size_t kPieceSize = 256 * 1024;
  // How long an unfinished upload survives its last piece, and a claimed item the last
  // piece its download read.
  static constexpr std::chrono::seconds kIncomingLifetime{120};
  static constexpr std::chrono::minutes kClaimLifetime{10};

  // router must outlive the store. prefix begins every key; retention caps every item's
  // lifetime.
  RedisStore(redis::Router& router, std::string prefix, std::chrono::nanoseconds retention);
  // The same on a single server; client must outlive the store.
  RedisStore(redis::Client& client, std::string prefix, std::chrono::nanoseconds retention);

  boost::asio::awaitable<StoreResult<std::unique_ptr<IncomingItem>>> Receive(
      std::string_view id, std::optional<uint64_t> announced_size) override;
  boost::asio::awaitable<StoreResult<TakenItem>> Take(std::string_view id,
                                                      std::string* head) override;
  boost::asio::awaitable<StoreResult<uint64_t>> Peek(std::string_view id) override;

  // Ready while Redis answers and is a master: a replica would refuse every write.
  boost::asio::awaitable<Status> CheckReady() override;

  // The keys of item id, of its upload while the pieces come in, and of one claim of it.
  std::string ItemKey(std::string_view id) const;
  std::string IncomingKey(std::string_view id) const;
  std::string ClaimKey(std::string_view id, std::string_view claim) const;

 private:
  class Incoming;
  class Remainder;
  // own: the router of a single server, made for it; else router.
  RedisStore(std::unique_ptr<redis::OneServer> own, redis::Router* router, std::string prefix,
             std::chrono::nanoseconds retention);
  enum Script { kAppend, kStore, kPublish, kTake, kPeek, kReadClaim, kScriptCount };

  // Runs a script on the server of words[0], its first key: keys keys, then arguments.
  boost::asio::awaitable<Result<redis::Reply>> Run(Script script, int keys,
                                                   std::vector<std::string_view> words);

  std::unique_ptr<redis::OneServer> own_router_;  // set for a single server
  redis::Router& router_;
  const std::string prefix_;
  const std::chrono::nanoseconds retention_;
  const std::array<std::string, kScriptCount> scripts_;
  std::mutex shas_mutex_;
  std::array<std::string, kScriptCount> shas_;  // empty until learnt
};

// The client options the relay uses for its store: on every new connection it reads the
// server's maxmemory-policy and, once per process, logs a warning when that policy may
// evict items before anyone fetched them.
redis::ClientOptions StoreClientOptions();

}  // namespace tavrin::store
