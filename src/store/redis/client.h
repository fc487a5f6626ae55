// A Redis client for the relay's serving threads: a few pipelined connections on a thread
// of their own, shared by every request, re-established with backoff when lost.
//
// Call never blocks its caller: the command is handed to the client's thread, and the
// caller's coroutine resumes on its own executor once the reply (or a failure) is in.
// While no connection is up, calls fail at once, so a relay without its Redis answers
// quickly instead of piling up requests.
#pragma once

#include <atomic>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/status.h"
#include "store/redis/reply.h"
#include "store/redis/url.h"

namespace tavrin::store::redis {

// The failure of a command that no server took or answered: it may or may not have run.
inline Status Unavailable(std::string_view why) {
  return Status::Error("Redis unavailable: " + std::string(why));
}

struct ClientOptions {
  int connections = 4;
  // A reply that takes longer than this fails its call, and the connection is then
  // re-established: a server that stopped answering cannot hold requests for longer. The
  // calls behind it on that connection fail too, each at its own time limit and not before
  // (see ServerDeadline).
  std::chrono::milliseconds call_timeout{5000};
  std::chrono::milliseconds connect_timeout{2000};
  std::chrono::milliseconds first_backoff{100};
  std::chrono::milliseconds longest_backoff{5000};
  // The largest legitimate reply (an item's first bytes, or one piece of a large item)
  // with room to spare; anything larger is a broken server.
  size_t max_reply_bytes = 4 << 20;
  int max_reply_elements = 64;
  // Commands waiting to be written on one connection, beyond which calls fail instead of
  // queueing behind a server that does not keep up.
  size_t max_queued_bytes = 64 << 20;
  // Sent on every new connection once it is set up (formatted by FormatCommand; empty for
  // none); its reply, error or not, goes to on_probe_reply on the client's thread.
  std::string probe_command;
  std::function<void(const Reply&)> on_probe_reply;
  // Whether to read the server's clock (TIME) on every new connection; a Sentinel has none
  // to read, and ServerDeadline then stays empty.
  bool read_server_clock = true;
};

class Connection;

class Client {
 public:
  using Completion = boost::asio::any_completion_handler<void(Result<Reply>)>;

  // Starts connecting at once; a server that cannot be reached is logged and retried.
  Client(RedisAddress address, ClientOptions options = {});
  // Fails the calls in flight and joins the client's thread.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends one command and awaits its reply. Fails ("Redis unavailable: ...") when no connection is
  // up or the connection is lost or times out before the reply; a Redis error reply is a Reply of
  // type kError, not a failure.
  // command: formatted by FormatCommand, in a statement of its own (g++ 12 cannot keep
  // a braced argument list alive across a co_await).
  boost::asio::awaitable<Result<Reply>> Call(std::string command);

  // The same, preceded by ASKING on the same connection: for a Cluster node that is
  // importing the command's slot, which it would otherwise redirect.
  boost::asio::awaitable<Result<Reply>> CallAsking(std::string command);

  // The same as Call with a callback, run on the client's own thread: it must not block,
  // and hands the outcome on to wherever it is needed.
  void Submit(std::string command, Completion completion);

  // The last moment, on the server's own clock (microseconds since the epoch, as TIME
  // gives it), at which a command handed to Call now may start to run while its caller
  // can still hear how it went: a call is never reported failed before this moment,
  // unless it never left the client. A script that finds the server's TIME at or past it
  // must change nothing, as its caller may have been told it failed. Empty until a
  // connection has read the server's clock.
  std::optional<int64_t> ServerDeadline() const;

  // Whether at least one connection is up at this moment.
  bool connected() const { return connections_up_.load(std::memory_order_relaxed) > 0; }
  // The client's own executor, for work that should run beside its connections.
  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  const RedisAddress& address() const { return address_; }

 private:
  friend class Connection;
  // Each runs on the client's thread, for one connection's change of state.
  void ConnectionUp();
  void ConnectionLost();
  void ConnectionDown(const std::string& why);
  boost::asio::awaitable<Result<Reply>> Call(std::string command, bool asking);
  // skip: commands at the head of command whose replies are dropped.
  void Dispatch(std::string command, Completion completion, int skip);
  // The server's clock less ours (steady, in microseconds), erring on the low side.
  void SetServerClockOffset(std::chrono::microseconds offset);

  const RedisAddress address_;
  const ClientOptions options_;
  boost::asio::io_context io_;
  std::vector<std::unique_ptr<Connection>> connections_;
  size_t next_ = 0;  // the connection the next call tries first
  std::atomic<int> connections_up_{0};
  static constexpr int64_t kClockUnknown = INT64_MIN;
  std::atomic<int64_t> server_clock_offset_us_{kClockUnknown};
  bool reported_down_ = false;  // on the client's thread: the outage is already logged
  std::string last_failure_;    // on the client's thread
  std::thread thread_;
};

// Delivers a call's outcome to its completion.
void Complete(Client::Completion completion, Result<Reply> outcome);

// Runs io until it has no more work, on a thread of the Redis code's own. Nothing there
// throws but an allocation that fails; that must not end the relay, so a task that throws
// is logged ("<who>: a task failed unexpectedly") and the rest go on.
void RunTasks(boost::asio::io_context& io, std::string_view who);

}  // namespace tavrin::store::redis
