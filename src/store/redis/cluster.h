// A Redis Cluster as one Router: a Client for each master, the slot map read from the
// nodes (CLUSTER SLOTS), each command sent to the master of its key's slot.
//
// A node that answers MOVED owns the slot now: the command goes there at once and the map
// is read again. ASK sends it there once, behind ASKING, while the slot migrates. A call
// that fails (a node lost or stalled) or an answer that a failover is under way fails the
// call as unavailable and has the map read again soon, so that the promoted replica takes
// over; a call that may have run is never repeated.
//
// The scripts' deadline (Client::ServerDeadline) is the clock of the node the call goes to
// first; a redirected call keeps it, so the nodes' clocks must agree to well within a
// call's time limit (as NTP keeps them).
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "store/redis/client.h"
#include "store/redis/node_watch.h"
#include "store/redis/router.h"
#include "store/redis/url.h"

namespace tavrin::store::redis {

class Cluster final : public Router, public NodeWatch {
 public:
  // Starts connecting to the seeds and reading the map at once. Every node is reached with
  // the seeds' user and password and with node_options.
  Cluster(std::vector<RedisAddress> seeds, ClientOptions node_options);
  // Waits for a read of the map in flight.
  ~Cluster() override;

  boost::asio::awaitable<Result<Reply>> Call(std::string_view key, std::string command) override;
  void Submit(std::string_view key, std::string command, Client::Completion done) override;
  std::optional<int64_t> ServerDeadline(std::string_view key) const override;
  bool Reachable(std::string_view key) const override;
  // Whether the map names a master for every slot, and each master has a connection up.
  bool complete() const;

 private:
  Client* Owner(int slot) const;
  // Where a MOVED or ASK answer from node sends its command; null when it cannot be read.
  Client* Redirected(const Reply& answer, const Client& node);
  // Asks the nodes one after another until one gives the map.
  boost::asio::awaitable<bool> Read() override;
  bool Install(const Reply& slots, const Client& from);

  std::vector<Client*> owners_;   // by slot, under mutex_; null where unknown
  std::vector<Client*> masters_;  // under mutex_: those the map names
  std::string masters_shown_;     // under mutex_: the masters the log named last
  std::atomic<bool> complete_{false};
};

}  // namespace tavrin::store::redis
