/*
 * Keeps one connection to a Redis server up and pipelines commands over it. Run loops through
 * Connect, Serve and a growing pause; Submit appends the bytes to queued_ and the call to
 * pending_, WriteQueued sends them, and Serve gives each reply to the oldest call. Watchdog
 * enforces the time limits by closing the socket, which makes the waiting operation fail and
 * brings Run to its clean-up. Nothing here takes a lock, so these methods and coroutines must not
 * run at the same time as one another.
 */
#include "store/redis/connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <charconv>

#include "common/as_tuple.h"
#include "store/redis/command.h"

namespace tavrin::store::redis {
namespace {

namespace asio = boost::asio;
using asio::awaitable;

// How often the watchdog looks at the oldest call; a time limit is kept to about this.
constexpr std::chrono::milliseconds kWatchdogTick(100);
constexpr size_t kReadChunk = 64 * 1024;
// A write buffer grown past this by a large command is given back once it is sent.
constexpr size_t kKeptCapacity = 1 << 20;

std::string Describe(const boost::system::error_code& ec) { return ec.message(); }

}  // namespace

Connection::Connection(Client& owner)
    : owner_(owner), socket_(owner.io_), backoff_(owner.io_), watchdog_(owner.io_) {}

awaitable<void> Connection::Run() {
  // Watchdog runs detached beside Run and uses the same members, so the Connection must outlive
  // both.
  asio::co_spawn(owner_.io_, Watchdog(), asio::detached);
  std::chrono::milliseconds backoff = owner_.options_.first_backoff;
  while (!stopped_) {
    Status connected = co_await Connect();
    if (connected.ok()) {
      // The pause starts small again only after the handshake has succeeded, so a server that
      // accepts connections but refuses the set-up still meets growing pauses.
      backoff = owner_.options_.first_backoff;
      up_ = true;
      owner_.ConnectionUp();
      connected = co_await Serve();
      up_ = false;
      owner_.ConnectionLost();
    }
    boost::system::error_code ignored;
    socket_.close(ignored);
    // Unsent bytes must not reach the next connection: their calls fail below, and the replies
    // would then be taken for those of later calls.
    queued_.clear();
    writing_ = false;
    FailAll(connected.message());
    if (stopped_) break;
    owner_.ConnectionDown(connected.message());
    backoff_.expires_after(backoff);
    co_await backoff_.async_wait(kTuple);
    // From 20 ms the pauses run 20, 40, 80 and so on, up to longest_backoff.
    backoff = std::min(backoff * 2, owner_.options_.longest_backoff);
  }
  watchdog_.cancel();
}

// stopped_ is set first so that the coroutines woken by the closing and cancelling see it and end.
// Calls still in pending_ fail when Run reaches FailAll; those held from earlier connections are
// released here.
void Connection::Stop() {
  stopped_ = true;
  Break("client stopped");
  backoff_.cancel();
  watchdog_.cancel();
  ReleaseHeld(true);
}

// The bytes and the call are queued together because replies are matched to calls by order alone.
// skip is the number of replies to drop before the one that answers the call, for a command string
// that carries more than one command. A call that would take the queue past max_queued_bytes fails
// with nothing queued.
void Connection::Submit(std::string command, Client::Completion completion, int skip) {
  if (queued_.size() + command.size() > owner_.options_.max_queued_bytes) {
    Complete(std::move(completion), Unavailable("too many commands queued"));
    return;
  }
  queued_ += command;
  pending_.push_back({std::move(completion), Clock::now() + owner_.options_.call_timeout, skip});
  // One WriteQueued runs at a time; what is added meanwhile goes out together in its next write.
  if (!writing_) {
    writing_ = true;
    asio::co_spawn(owner_.io_, WriteQueued(), asio::detached);
  }
}

awaitable<Status> Connection::Connect() {
  broken_because_.clear();
  ++generation_;
  // A fresh reader, so that half a reply from the last connection is not joined to the first bytes
  // of this one.
  reader_.emplace(owner_.options_.max_reply_bytes, owner_.options_.max_reply_elements);
  // One limit covers connecting and handshake together. Deadline uses it until it is set back to
  // max below.
  setup_deadline_ = Clock::now() + owner_.options_.connect_timeout;
  Status connected;
  const RedisAddress& address = owner_.address_;
  if (!address.socket_path.empty()) {
    auto [ec] = co_await socket_.async_connect(
        asio::local::stream_protocol::endpoint(address.socket_path), kTuple);
    if (ec) connected = Status::Error("connect " + address.socket_path + ": " + Describe(ec));
  } else {
    connected = co_await ConnectTcp();
  }
  if (connected.ok()) connected = co_await Handshake();
  setup_deadline_ = Clock::time_point::max();
  // After Break has closed the socket, the operation's own error tells only of the closing, so the
  // reason Break kept is reported instead.
  if (!connected.ok() && !broken_because_.empty()) connected = Status::Error(broken_because_);
  co_return connected;
}

awaitable<Status> Connection::ConnectTcp() {
  const RedisAddress& address = owner_.address_;
  asio::ip::tcp::resolver resolver(owner_.io_);
  auto [resolve_ec, endpoints] =
      co_await resolver.async_resolve(address.host, std::to_string(address.port), kTuple);
  if (resolve_ec) co_return Status::Error("resolve " + address.host + ": " + Describe(resolve_ec));
  // Stands as the error if the resolver returns an empty list.
  boost::system::error_code ec = asio::error::host_not_found;
  for (const auto& entry : endpoints) {
    boost::system::error_code ignored;
    // A failed attempt leaves the socket open for that address's protocol; closed, it is opened
    // anew for the next, say IPv4 after IPv6.
    socket_.close(ignored);
    std::tie(ec) = co_await socket_.async_connect(entry.endpoint(), kTuple);
    if (!ec) break;
    // Closing the socket ends just the attempt under way; without this check the loop would go on
    // to the next address after a stop or past the deadline.
    if (stopped_ || Clock::now() >= setup_deadline_) break;
  }
  if (ec) co_return Status::Error("connect " + Redacted(address) + ": " + Describe(ec));
  boost::system::error_code ignored;
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  co_return Status();
}

// Sends the whole set-up in one write and then reads the replies in the same order. With a
// password, a db and the clock wanted, these are AUTH, SELECT, PING and TIME, so replies is 4 and
// the one at i = 3 is TIME's. The probe's reply is not counted: an error there goes to
// on_probe_reply and does not refuse the connection.
awaitable<Status> Connection::Handshake() {
  const RedisAddress& address = owner_.address_;
  std::string commands;
  int replies = 0;
  if (!address.password.empty()) {
    commands += address.user.empty() ? FormatCommand({"AUTH", address.password})
                                     : FormatCommand({"AUTH", address.user, address.password});
    ++replies;
  }
  if (address.db != 0) {
    commands += FormatCommand({"SELECT", std::to_string(address.db)});
    ++replies;
  }
  // A plain round trip proves the server answers, even when nothing else is to be set up.
  // The last reply, to TIME, sets the server's clock against ours.
  const ClientOptions& options = owner_.options_;
  commands += FormatCommand({"PING"});
  ++replies;
  if (options.read_server_clock) {
    commands += FormatCommand({"TIME"});
    ++replies;
  }
  commands += options.probe_command;
  auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(commands), kTuple);
  if (ec) co_return Status::Error("write: " + Describe(ec));
  for (int i = 0; i < replies; ++i) {
    Result<Reply> reply = co_await ReadOne();
    if (!reply.ok()) co_return reply.status();
    if (reply->IsError()) co_return Status::Error("set-up refused: " + reply->text);
    if (i + 1 == replies && options.read_server_clock) ReadServerClock(*reply);
  }
  if (options.probe_command.empty()) co_return Status();
  Result<Reply> probed = co_await ReadOne();
  if (!probed.ok()) co_return probed.status();
  if (options.on_probe_reply) options.on_probe_reply(*probed);
  co_return Status();
}

awaitable<Result<Reply>> Connection::ReadOne() {
  char chunk[4096];
  for (;;) {
    // The reader is asked before the socket, since one read may have brought several replies and
    // waiting for more bytes could then stall.
    Result<std::optional<Reply>> next = reader_->Next();
    if (!next.ok()) co_return next.status();
    if (next->has_value()) co_return std::move(**next);
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(chunk), kTuple);
    if (ec) co_return Status::Error("read: " + Describe(ec));
    if (Status fed = reader_->Feed(std::string_view(chunk, n)); !fed.ok()) co_return fed;
  }
}

// Reads replies and hands each to the oldest call waiting, until the connection fails.
awaitable<Status> Connection::Serve() {
  std::string chunk(kReadChunk, '\0');
  for (;;) {
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(chunk), kTuple);
    if (ec)
      co_return Status::Error(broken_because_.empty() ? "read: " + Describe(ec) : broken_because_);
    if (Status fed = reader_->Feed(std::string_view(chunk.data(), n)); !fed.ok()) co_return fed;
    for (;;) {
      Result<std::optional<Reply>> next = reader_->Next();
      if (!next.ok()) co_return next.status();
      if (!next->has_value()) break;
      // With no call to match it, the order of replies can no longer be relied on, so the
      // connection is given up.
      if (pending_.empty()) co_return Status::Error("reply to no command");
      // With skip at 1, the first reply is dropped and the second completes the call.
      if (pending_.front().skip > 0) {
        --pending_.front().skip;
        continue;
      }
      // The call leaves the queue before its completion is run, so pending_ is already in order
      // for whatever the completion does.
      Pending done = std::move(pending_.front());
      pending_.pop_front();
      Complete(std::move(done.completion), std::move(**next));
    }
  }
}

awaitable<void> Connection::WriteQueued() {
  const uint64_t generation = generation_;
  while (!queued_.empty()) {
    // The bytes being written must stay put until the write ends, while Submit goes on appending
    // to queued_.
    sending_.swap(queued_);
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(sending_), kTuple);
    // After a reconnect, writing_ and queued_ belong to the new connection, and another
    // WriteQueued may be using them.
    if (generation != generation_) co_return;  // Run has reset the queue already
    sending_.clear();
    if (sending_.capacity() > kKeptCapacity) std::string().swap(sending_);
    if (ec) {
      Break("write: " + Describe(ec));
      queued_.clear();  // the calls fail when Run sees the connection closed
    }
  }
  writing_ = false;
}

awaitable<void> Connection::Watchdog() {
  while (!stopped_) {
    watchdog_.expires_after(kWatchdogTick);
    co_await watchdog_.async_wait(kTuple);
    if (stopped_) break;
    // One late call costs the whole connection, because a reply carries nothing to tell which call
    // it answers. With a limit of 1000 ms and a tick of 100 ms, the cut comes at roughly 1000 to
    // 1100 ms.
    if (Clock::now() >= Deadline()) Break("no reply within the time limit");
    ReleaseHeld(false);
  }
}

Connection::Clock::time_point Connection::Deadline() const {
  if (setup_deadline_ != Clock::time_point::max()) return setup_deadline_;
  // The front call was queued first and all get the same call_timeout, so its deadline is the
  // earliest.
  return pending_.empty() ? Clock::time_point::max() : pending_.front().deadline;
}

// Completes no call itself: the closed socket makes Serve or Connect return, and Run does the
// rest. The first reason is kept, so later errors that follow from the closing do not hide it.
void Connection::Break(std::string why) {
  if (broken_because_.empty()) broken_because_ = std::move(why);
  boost::system::error_code ignored;
  socket_.close(ignored);
}

// Unless stopped, a lost call is not failed at once but held until its own deadline: queued at 0
// ms with a limit of 1000 and lost at 300, it completes on the first tick after 1000.
void Connection::FailAll(const std::string& why) {
  for (Pending& call : pending_) held_.push_back({std::move(call), why});
  pending_.clear();
  ReleaseHeld(stopped_);
}

void Connection::ReleaseHeld(bool all) {
  const Clock::time_point now = Clock::now();
  // Deadlines grow in the order calls were queued, and connections break one at a time.
  while (!held_.empty() && (all || held_.front().call.deadline <= now)) {
    Held due = std::move(held_.front());
    held_.pop_front();
    Complete(std::move(due.call.completion), Unavailable(due.why));
  }
}

void Connection::ReadServerClock(const Reply& time) {
  int64_t seconds = 0, micros = 0;
  if (time.type != Reply::Type::kArray || time.elements.size() != 2) return;
  const std::string& s = time.elements[0].text;
  const std::string& us = time.elements[1].text;
  if (std::from_chars(s.data(), s.data() + s.size(), seconds).ec != std::errc() ||
      std::from_chars(us.data(), us.data() + us.size(), micros).ec != std::errc()) {
    return;
  }
  // The server read its clock before now: taken as read now, its time is behind the
  // truth, which errs on the side of calling a script late.
  auto here =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch());
  // A TIME of 100 s and 250000 µs is 100250000; with our clock at 40000000 the offset is 60250000,
  // to be added to our clock to get the server's.
  owner_.SetServerClockOffset(std::chrono::microseconds(seconds * 1000000 + micros) - here);
}

}  // namespace tavrin::store::redis
