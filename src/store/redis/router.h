// Sends each command to the Redis server that holds its key: the one server there is, or
// the Cluster node that owns the key's slot (cluster.h).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"
#include "store/redis/client.h"
#include "store/redis/reply.h"

namespace tavrin::store::redis {

class Router {
 public:
  virtual ~Router() = default;

  // Client::Call for a command whose keys all share key's slot. A reply is either the
  // server's answer or a failure ("Redis unavailable: ...") that may or may not have run.
  virtual boost::asio::awaitable<Result<Reply>> Call(std::string_view key, std::string command) = 0;
  // Client::Submit the same way, for a command whose outcome nobody waits for.
  virtual void Submit(std::string_view key, std::string command, Client::Completion done) = 0;
  // Client::ServerDeadline of the server that holds key.
  virtual std::optional<int64_t> ServerDeadline(std::string_view key) const = 0;
  // Whether a command on key can be sent just now.
  virtual bool Reachable(std::string_view key) const = 0;
};

// The Router of a single server: every key is there.
class OneServer final : public Router {
 public:
  // client must outlive the OneServer.
  explicit OneServer(Client& client) : client_(client) {}

  boost::asio::awaitable<Result<Reply>> Call(std::string_view, std::string command) override {
    co_return co_await client_.Call(std::move(command));
  }
  void Submit(std::string_view, std::string command, Client::Completion done) override {
    client_.Submit(std::move(command), std::move(done));
  }
  std::optional<int64_t> ServerDeadline(std::string_view) const override {
    return client_.ServerDeadline();
  }
  bool Reachable(std::string_view) const override { return client_.connected(); }

 private:
  Client& client_;
};

}  // namespace tavrin::store::redis
