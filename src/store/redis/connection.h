// One pipelined connection of a Client to its Redis server: commands go out in the order
// they are submitted and their replies come back in that order. Lives entirely on the
// client's thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "store/redis/client.h"
#include "store/redis/reply.h"

namespace tavrin::store::redis {

class Connection {
 public:
  // owner must outlive the Connection, whose every method runs on owner's thread.
  explicit Connection(Client& owner);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects, serves, and after a loss waits (doubling the wait from first_backoff up to
  // longest_backoff) and connects again, until Stop.
  boost::asio::awaitable<void> Run();
  // Closes the connection for good; the calls in flight fail, held ones too.
  void Stop();

  bool up() const { return up_; }
  // Queues a command. Fails its completion at once when the queue is over its limit.
  // command may hold skip commands before the one whose reply goes to completion; their
  // replies are dropped. REQUIRES: up()
  void Submit(std::string command, Client::Completion completion, int skip = 0);

 private:
  using Clock = std::chrono::steady_clock;
  struct Pending {
    Client::Completion completion;
    Clock::time_point deadline;
    int skip = 0;  // replies still to drop before this call's own
  };
  // A call whose connection broke before its reply, failed at its deadline (see FailAll).
  struct Held {
    Pending call;
    std::string why;
  };

  boost::asio::awaitable<Status> Connect();
  boost::asio::awaitable<Status> ConnectTcp();
  boost::asio::awaitable<Status> Handshake();
  boost::asio::awaitable<Result<Reply>> ReadOne();
  boost::asio::awaitable<Status> Serve();
  boost::asio::awaitable<void> WriteQueued();
  boost::asio::awaitable<void> Watchdog();
  // Closes the socket, so that every wait on it ends, and remembers why.
  void Break(std::string why);
  // Fails every call in flight: a command sent may still run on the server after the
  // connection is gone (a stalled server reads it when it wakes), so no call is reported
  // failed before its deadline, which the scripts that must not run late check.
  void FailAll(const std::string& why);
  // Fails the held calls whose deadline has passed, or all of them.
  void ReleaseHeld(bool all);
  // Reads the server's clock from the reply to TIME, received just now.
  void ReadServerClock(const Reply& time);
  Clock::time_point Deadline() const;

  Client& owner_;
  boost::asio::generic::stream_protocol::socket socket_;
  boost::asio::steady_timer backoff_;
  boost::asio::steady_timer watchdog_;
  std::optional<ReplyReader> reader_;  // fresh for each connection
  std::deque<Pending> pending_;        // sent or queued, awaiting their replies in order
  // A deque, as a vector would copy its elements when it grows, and an
  // any_completion_handler copied wraps itself once more every time.
  std::deque<Held> held_;
  std::string queued_;   // formatted commands not yet handed to the socket
  std::string sending_;  // the bytes of the write in progress
  bool writing_ = false;
  // Counts the connections made. A write that resumes after its connection was replaced
  // belongs to the old one and must leave the new one alone.
  uint64_t generation_ = 0;
  bool up_ = false;
  bool stopped_ = false;
  Clock::time_point setup_deadline_ = Clock::time_point::max();  // while connecting
  std::string broken_because_;
};

}  // namespace tavrin::store::redis
