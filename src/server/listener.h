// The relay's listening socket and the threads that serve its connections.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "metrics/relay_metrics.h"
#include "server/client_limits.h"
#include "server/config.h"
#include "server/session.h"
#include "server/shutdown.h"
#include "store/item_store.h"

namespace tavrin::server {

// The port number that port text names: decimal digits up to 65535, or a TCP service name
// ("http"). Fails with "invalid port" or "unknown port".
Result<uint16_t> ResolvePort(std::string_view port);

// What to do about a failed accept.
enum class AcceptFailure {
  kPeer,       // the network's or the peer's (a reset, an unreachable peer): go on at once
  kShortage,   // descriptors or memory run short: go on after a pause
  kListening,  // the listening socket is unusable: serving ends
};
AcceptFailure ClassifyAcceptFailure(const boost::system::error_code& ec);

// Opens acceptor, sets it up as every listener of the relay's is (address reuse, IPv4 too on
// an IPv6 socket) and listens at endpoint. Fails with the reason, the address as shown
// ("listen tcp 127.0.0.1:9100: bind: address already in use").
Status ListenAt(boost::asio::ip::tcp::acceptor& acceptor,
                const boost::asio::ip::tcp::endpoint& endpoint, std::string_view shown);

// The completion of a connection's task: an exception that ended it is logged.
void LastResort(std::exception_ptr error);

// Runs the context until it stops or runs out of work. An exception thrown out of a
// handler has dropped that handler's connection (its task is destroyed); it is logged and
// the context runs on for everyone else.
void RunCatching(boost::asio::io_context& context);

// One io_context per thread, each thread running its own; the acceptor hands each new
// connection to the next context in turn, where it stays, so a request never changes
// threads.
class Listener {
 public:
  // threads: how many threads serve (at least 1). settings, store and metrics must
  // outlive the Listener.
  Listener(const Config& settings, store::ItemStore& store, unsigned threads,
           metrics::RelayMetrics& metrics);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Listens at the port on address, an IP address, or when it is empty on every
  // interface: IPv6 and IPv4 on one dual-stack socket, or IPv4 alone where the system has
  // no IPv6. Fails with the reason ("listen tcp :8080: bind: address already in use").
  Status Listen(std::string_view port, std::string_view address = {});

  // Past this many open connections, a new one is answered 503 and closed at once (as is one
  // past the per-address cap of the settings). Call before Serve; without it there is no
  // cap.
  void LimitConnections(uint64_t max_connections) { max_connections_ = max_connections; }

  // Serves connections on the calling thread and the others until accepting fails for
  // good (the result is that failure) or until a stop has run its course (the result is
  // its tally). Call once. REQUIRES: Listen succeeded.
  Result<StopTally> Serve();

  // Begins an orderly stop; safe from any thread, and before Serve. The acceptor closes,
  // so new connections are refused; connections waiting for a request close at once, and
  // those in the middle of one close after it. Connections still open after `grace` are
  // cut off. Serve returns once every connection has ended. Later calls do nothing.
  void Stop(std::chrono::nanoseconds grace);

  // Where the accepting runs, for whatever should run beside it on the calling thread of
  // Serve (the signal handling). Valid as long as the Listener.
  boost::asio::any_io_executor executor() const;
  // Every serving thread's executor, the accepting one first.
  std::vector<boost::asio::any_io_executor> executors() const;

  // The port actually bound (useful when asked for port 0), also after a stop.
  uint16_t port() const { return port_; }

 private:
  boost::asio::awaitable<void> AcceptLoop(Status* failure);
  void BeginStop(std::chrono::nanoseconds grace);
  void OnEachThread(void (SessionSet::*action)());
  // An accept loop or a connection has ended: the last to end after a stop ends Serve.
  void Ended();
  void Finish();

  class OpenConnection;
  boost::asio::awaitable<void> ServeCounted(boost::asio::ip::tcp::socket socket, SessionSet& set,
                                            IpAddress peer, ClientLimits::Ticket ticket,
                                            OpenConnection open);
  // The place of a connection just accepted from peer among the open ones: nothing when the
  // relay has its most connections open, or peer's address has.
  std::optional<ClientLimits::Ticket> Admit(const IpAddress& peer);

  const Config& settings_;
  store::ItemStore& store_;
  metrics::RelayMetrics& metrics_;
  // Before the contexts, so both outlive the connections' tickets and buffer shares.
  ClientLimits limits_;
  // What the connections of every thread may take for buffers past their allowances.
  http::BufferBudget budget_;
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<std::unique_ptr<SessionSet>> sets_;  // sets_[i] belongs to contexts_[i]
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
  std::string address_;  // ":" + port, for messages
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> running_{0};  // the accept loop and the connections
  std::atomic<uint64_t> open_connections_{0};
  uint64_t max_connections_ = UINT64_MAX;
  std::optional<boost::asio::steady_timer> grace_;  // on contexts_[0]
};

// How many threads to serve with: the CPUs this process may run on.
unsigned ServingThreads();

}  // namespace tavrin::server
