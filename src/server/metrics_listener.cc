/*
 * Runs an accept loop and the sessions it spawns as coroutines on one io_context, driven by one
 * thread. Start parses, binds and listens on the caller's thread, so those failures come back as a
 * Status, and only then launches the loop and the thread.
 */
#include "server/metrics_listener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/as_tuple.h"
#include "common/log.h"
#include "server/listener.h"

namespace tavrin::server {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// After an accept that failed for want of descriptors or memory.
constexpr std::chrono::milliseconds kAcceptPause(100);

// The socket is taken by value so that the coroutine owns it; the references must outlive the
// session, and the handler serves the whole connection.
asio::awaitable<void> Serve(tcp::socket socket, const OperatorView& view,
                            const http::TimeLimits& limits, http::SessionSet& set) {
  OperatorHandler handler(view);
  co_await http::ServeSession(std::move(socket), limits, handler, set);
}

}  // namespace

MetricsListener::~MetricsListener() {
  context_.stop();
  if (thread_.joinable()) thread_.join();
}

Status MetricsListener::Start(const HostPort& at) {
  const bool v6 = at.address.find(':') != std::string::npos;
  // Brackets keep an IPv6 address apart from its port: "::1" and "9100" give "[::1]:9100".
  const std::string shown = (v6 ? "[" + at.address + "]:" : at.address + ":") + at.port;
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(at.address, ec);
  if (ec) return Status::Error("listen tcp " + shown + ": invalid address");
  Result<uint16_t> port = ResolvePort(at.port);
  if (!port.ok()) return Status::Error("listen tcp " + shown + ": " + port.error());
  acceptor_.emplace(context_);
  if (Status listening = ListenAt(*acceptor_, tcp::endpoint(address, *port), shown);
      !listening.ok()) {
    return listening;
  }
  log::Line("Serving metrics, health and readiness on " + shown);
  // Queued before the thread starts, as a context without work would return from its run at once.
  asio::co_spawn(context_, AcceptLoop(), LastResort);
  thread_ = std::thread([this] { RunCatching(context_); });
  return Status();
}

asio::awaitable<void> MetricsListener::AcceptLoop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor_->async_accept(kTuple);
    if (ec == asio::error::operation_aborted || !acceptor_->is_open()) co_return;
    if (ec) {
      // Retrying at once could spin on a lasting shortage; this wait suspends only the loop, so
      // open sessions go on and can free descriptors.
      asio::steady_timer pause(context_, kAcceptPause);
      co_await pause.async_wait(kTuple);
      continue;
    }
    asio::co_spawn(context_, Serve(std::move(socket), view_, limits_, sessions_), LastResort);
  }
}

}  // namespace tavrin::server
