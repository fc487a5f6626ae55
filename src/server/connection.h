// One client connection of the relay: reads its requests one after another, routes each
// and answers it (handleUpload, handleDownload, the router's redirects and 404s), for as
// long as the client keeps the connection, or until the relay stops.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <list>

#include "store/item_store.h"

namespace tavrin::server {

class Connection;

// The open connections of one serving thread, so that an orderly stop can reach them. It
// belongs to that thread: only code running on the thread's io_context may use it (the
// listener posts there), which is why it needs no lock.
class ConnectionSet {
 public:
  // stopping: raised by the listener when the relay stops; must outlive the set.
  explicit ConnectionSet(const std::atomic<bool>& stopping) : stopping_(stopping) {}
  ConnectionSet(const ConnectionSet&) = delete;
  ConnectionSet& operator=(const ConnectionSet&) = delete;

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
  friend class Connection;

  const std::atomic<bool>& stopping_;
  std::list<Connection*> open_;
  uint64_t finished_ = 0;
  uint64_t cut_off_ = 0;
};

// Serves the connection until it closes. Reads `config`; store and set must outlive the
// task, which must run on the thread that set belongs to.
boost::asio::awaitable<void> ServeConnection(boost::asio::ip::tcp::socket socket,
                                             store::ItemStore& store, ConnectionSet& set);

}  // namespace tavrin::server
