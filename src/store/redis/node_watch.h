// The servers of a Redis deployment whose shape changes under the relay (a Cluster's
// masters, the master Sentinel names): a Client for each server, made on first use and
// kept, and a thread of its own that reads the shape again, every few seconds and soon
// after anyone asks (a lost connection, a redirect, a replica answering).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/redis/client.h"
#include "store/redis/reply.h"
#include "store/redis/url.h"

namespace tavrin::store::redis {

class NodeWatch {
 public:
  NodeWatch(const NodeWatch&) = delete;
  NodeWatch& operator=(const NodeWatch&) = delete;

  // Has the shape read again soon; calls made meanwhile go by the shape as it is.
  void Refresh();

 protected:
  // credentials: user and password for every server made by Node.
  NodeWatch(RedisAddress credentials, ClientOptions options);
  virtual ~NodeWatch() = default;

  // Starts the thread; the derived class's constructor calls it last.
  void Start();
  // Ends the thread (after a read in flight) ; the derived class's destructor calls it first.
  void Stop();
  // Reads the shape, on the watch's thread; whether it is whole (else it is read again soon).
  virtual boost::asio::awaitable<bool> Read() = 0;

  // The client of the server at host:port, made on first use. credentials false: without
  // user and password (a Sentinel has its own).
  Client* Node(const std::string& host, uint16_t port, bool credentials = true);
  std::vector<Client*> ConnectedNodes() const;

  mutable std::mutex mutex_;  // guards nodes_, and the derived class's shape

 private:
  boost::asio::awaitable<void> Watch();

  const RedisAddress credentials_;
  const ClientOptions options_;
  std::map<std::string, std::unique_ptr<Client>> nodes_;  // by host:port; never removed
  boost::asio::io_context io_;
  boost::asio::steady_timer wake_;  // the wait for the next read
  boost::asio::steady_timer gap_;   // the least time between two reads
  bool wanted_ = false;             // on io_: a read was asked for
  bool stopping_ = false;           // on io_
  std::thread thread_;
};

// Answers that say the server cannot serve the command just now, for a failover or a
// migration under way (CLUSTERDOWN, TRYAGAIN, READONLY...): the shape read again shows where
// to go.
bool IsPassing(const Reply& answer);

// host and port of "host:port" as a server writes them; an empty or "?" host is own_host.
bool SplitHostPort(std::string_view text, const std::string& own_host, std::string* host,
                   uint16_t* port);

}  // namespace tavrin::store::redis
