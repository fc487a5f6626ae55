// The relay's listening socket and the threads that serve its connections.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "server/item_store.h"

namespace tavrin::server {

// The port number that port text names: decimal digits up to 65535, or a TCP service name
// ("http"). Fails with "invalid port" or "unknown port".
Result<uint16_t> ResolvePort(std::string_view port);

// One io_context per thread, each thread running its own; the acceptor hands each new
// connection to the next context in turn, where it stays, so a request never changes
// threads.
class Listener {
 public:
  // threads: how many threads serve (at least 1). store must outlive the Listener.
  Listener(ItemStore& store, unsigned threads);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Listens on every interface at the port: IPv6 and IPv4 on one dual-stack socket, or
  // IPv4 alone where the system has no IPv6. Fails with the reason ("listen tcp :8080:
  // bind: address already in use").
  Status Listen(std::string_view port);

  // Serves connections until accepting fails for good, and returns that failure.
  // REQUIRES: Listen succeeded.
  Status Serve();

  // The port actually bound (useful when asked for port 0).
  uint16_t port() const;

 private:
  boost::asio::awaitable<void> AcceptLoop(Status* failure);

  ItemStore& store_;
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
  std::string address_;  // ":" + port, for messages
};

// How many threads to serve with: the CPUs this process may run on.
unsigned ServingThreads();

}  // namespace tavrin::server
