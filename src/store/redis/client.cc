#include "store/redis/client.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/escaping.h"
#include "common/hand_back.h"
#include "common/log.h"
#include "store/redis/command.h"
#include "store/redis/connection.h"

namespace tavrin::store::redis {

namespace asio = boost::asio;

void Complete(Client::Completion completion, Result<Reply> outcome) {
  std::move(completion)(std::move(outcome));
}

Client::Client(RedisAddress address, ClientOptions options)
    : address_(std::move(address)), options_(options) {
  for (int i = 0; i < std::max(1, options_.connections); ++i) {
    connections_.push_back(std::make_unique<Connection>(*this));
  }
  for (auto& connection : connections_) {
    asio::co_spawn(io_, connection->Run(), [](std::exception_ptr failure) {
      if (failure) log::Line("Redis connection ended by an unexpected failure");
    });
  }
  thread_ = std::thread([this] { RunTasks(io_, "Redis client"); });
}

void RunTasks(asio::io_context& io, std::string_view who) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (...) {
      log::Line(std::string(who) + ": a task failed unexpectedly");
    }
  }
}

Client::~Client() {
  asio::post(io_, [this] {
    for (auto& connection : connections_) connection->Stop();
  });
  thread_.join();  // run() returns once every connection's tasks have ended
}

asio::awaitable<Result<Reply>> Client::Call(std::string command) {
  co_return co_await Call(std::move(command), false);
}

asio::awaitable<Result<Reply>> Client::CallAsking(std::string command) {
  co_return co_await Call(std::move(command), true);
}

asio::awaitable<Result<Reply>> Client::Call(std::string command, bool asking) {
  if (asking) command.insert(0, FormatCommand({"ASKING"}));
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result<Reply>)>(
      [this, asking](auto handler, std::string command) {
        asio::post(io_, [this, asking, command = std::move(command),
                         back = HandBack(std::move(handler))]() mutable {
          Dispatch(
              std::move(command),
              [back = std::move(back)](Result<Reply> outcome) mutable { back(std::move(outcome)); },
              asking ? 1 : 0);
        });
      },
      asio::use_awaitable, std::move(command));
}

void Client::Submit(std::string command, Completion completion) {
  asio::post(io_,
             [this, command = std::move(command), completion = std::move(completion)]() mutable {
               Dispatch(std::move(command), std::move(completion), 0);
             });
}

void Client::Dispatch(std::string command, Completion completion, int skip) {
  for (size_t tried = 0; tried < connections_.size(); ++tried) {
    Connection& connection = *connections_[next_];
    next_ = (next_ + 1) % connections_.size();
    if (connection.up()) {
      connection.Submit(std::move(command), std::move(completion), skip);
      return;
    }
  }
  Complete(std::move(completion), Unavailable(last_failure_));
}

std::optional<int64_t> Client::ServerDeadline() const {
  int64_t offset = server_clock_offset_us_.load(std::memory_order_relaxed);
  if (offset == kClockUnknown) return std::nullopt;
  // A call handed over now is queued on its connection a little later, with this time
  // limit counted from then: its deadline there is never earlier than this one.
  auto deadline = std::chrono::steady_clock::now() + options_.call_timeout;
  return std::chrono::duration_cast<std::chrono::microseconds>(deadline.time_since_epoch())
             .count() +
         offset;
}

void Client::SetServerClockOffset(std::chrono::microseconds offset) {
  server_clock_offset_us_.store(offset.count(), std::memory_order_relaxed);
}

void Client::ConnectionLost() { connections_up_.fetch_sub(1, std::memory_order_relaxed); }

void Client::ConnectionUp() {
  if (connections_up_.fetch_add(1, std::memory_order_relaxed) == 0 && reported_down_) {
    log::Line("Redis " + Redacted(address_) + " answers again");
  }
  reported_down_ = false;
}

void Client::ConnectionDown(const std::string& why) {
  last_failure_ = why;
  // Called after each failed attempt too: one line per outage, not per attempt.
  if (connections_up_.load(std::memory_order_relaxed) == 0 && !reported_down_) {
    reported_down_ = true;
    log::Line("Redis " + Redacted(address_) + " unavailable (" + Quote(why) + "), retrying");
  }
}

}  // namespace tavrin::store::redis
