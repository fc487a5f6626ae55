// The HTTP/1.1 session of one client connection: reads its requests one after another and
// has a Handler answer each, for as long as the client keeps the connection, or until the
// server stops. It holds the connection's time limits, drains what a handler leaves
// unread, lingers before a close that could lose a reply, and counts what a stop ends.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <list>

#include "server/http/buffer_budget.h"
#include "server/http/exchange.h"
#include "server/http/watchdog.h"

namespace tavrin::server::http {

class Session;

// The open connections of one serving thread, so that an orderly stop can reach them. It
// belongs to that thread: only code running on the thread's io_context may use it (the
// listener posts there), which is why it needs no lock.
class SessionSet {
 public:
  // stopping: raised when the server stops; budget: what the connections' buffers may take
  // past their allowances, shared by every set of the server. Both must outlive the set.
  SessionSet(const std::atomic<bool>& stopping, BufferBudget& budget)
      : stopping_(stopping), budget_(budget) {}
  SessionSet(const SessionSet&) = delete;
  SessionSet& operator=(const SessionSet&) = delete;

  // Called once `stopping` reads true. Connections waiting for a request close at once;
  // those in the middle of one (reading it, answering it) close after it.
  void CloseIdle();
  // Closes every connection now, wherever it is in its request.
  void CutOff();

  // Connections that ended after the stop began: those that finished the request they
  // were in, and those cut off in its middle. Idle connections closed count in neither.
  uint64_t finished() const { return finished_; }
  uint64_t cut_off() const { return cut_off_; }

 private:
  friend class Session;

  const std::atomic<bool>& stopping_;
  BufferBudget& budget_;
  std::list<Session*> open_;
  uint64_t finished_ = 0;
  uint64_t cut_off_ = 0;
};

// Serves the connection until it closes. handler and set must outlive the task, which
// must run on the thread that set belongs to.
boost::asio::awaitable<void> ServeSession(boost::asio::ip::tcp::socket socket,
                                          const TimeLimits& limits, Handler& handler,
                                          SessionSet& set);

}  // namespace tavrin::server::http
