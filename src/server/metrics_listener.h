// The operator's listener (metrics_listen): its own socket and its own thread, so that a
// scrape never waits behind the relay's clients and the relay's clients never wait behind
// a scrape. Its connections are HTTP sessions like the relay's, answered by an
// OperatorHandler.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <thread>

#include "common/status.h"
#include "server/config.h"
#include "server/http/session.h"
#include "server/operator_handler.h"

namespace tavrin::server {

class MetricsListener {
 public:
  // view must outlive the listener.
  MetricsListener(const OperatorView& view, const http::TimeLimits& limits)
      : view_(view), limits_(limits) {}
  // Closes the socket and every connection, and joins the thread.
  ~MetricsListener();
  MetricsListener(const MetricsListener&) = delete;
  MetricsListener& operator=(const MetricsListener&) = delete;

  // Listens at the address and port and starts serving on a thread of its own. Fails with
  // the reason ("listen tcp 127.0.0.1:9100: bind: address already in use").
  Status Start(const HostPort& at);

 private:
  boost::asio::awaitable<void> AcceptLoop();

  const OperatorView& view_;
  const http::TimeLimits limits_;
  std::atomic<bool> stopping_{false};  // never raised: the listener ends with the process
  // The operator's paths need no head past a connection's own allowance: room for the
  // allowances (read buffer and body piece) of 64 requests at once, and none to grow.
  static constexpr uint64_t kBudget = 64 * 2 * http::kBufferAllowance;
  http::BufferBudget budget_{kBudget, kBudget};
  http::SessionSet sessions_{stopping_, budget_};
  boost::asio::io_context context_{1};  // after sessions_: its tasks go first
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
  std::thread thread_;
};

}  // namespace tavrin::server
