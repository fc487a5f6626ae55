// A master that Redis Sentinels watch, as one Router: the Sentinels are asked which server
// is the master (SENTINEL get-master-addr-by-name), and every command goes there.
//
// The Sentinels are asked again every few seconds, and soon after a call fails (the master
// lost or stalled) or a server answers that it is no master (READONLY, after a failover
// made it a replica); so after a failover the relay follows the promoted replica as soon as
// the Sentinels name it. Until some Sentinel has named a master, calls fail as unavailable.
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

class Sentinel final : public Router, public NodeWatch {
 public:
  // sentinels: where the Sentinels are, each with the master's user, password and
  // database (the Sentinels are asked without them). master_options: for the master.
  Sentinel(std::vector<RedisAddress> sentinels, std::string master_name,
           ClientOptions master_options);
  // Waits for a question to the Sentinels in flight.
  ~Sentinel() override;

  boost::asio::awaitable<Result<Reply>> Call(std::string_view key, std::string command) override;
  void Submit(std::string_view key, std::string command, Client::Completion done) override;
  std::optional<int64_t> ServerDeadline(std::string_view key) const override;
  bool Reachable(std::string_view key) const override;
  // Whether a Sentinel has named a master.
  bool known() const { return Master() != nullptr; }

 private:
  Client* Master() const;
  boost::asio::awaitable<bool> Read() override;

  const std::string name_;
  std::vector<Client*> sentinels_;
  Client* master_ = nullptr;  // under mutex_
};

}  // namespace tavrin::store::redis
