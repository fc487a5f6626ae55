/*
 * Runs the socket's reads, writes and close as coroutines that hand errors back as values. Body
 * reads and writes report their byte counts to the watchdog; a head read reports none, as its
 * phase has one fixed deadline. A write ends in the working phase, which has no deadline, so the
 * session must enter the next timed phase itself.
 */
#include "server/http/timed_socket.h"

#include <array>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <chrono>

#include "common/as_tuple.h"

namespace tavrin::server::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using asio::ip::tcp;

// After a reply that leaves request bytes unread, the peer gets this long to read the
// reply before the close.
constexpr std::chrono::milliseconds kLingerTime(500);
// The most one write hands the socket, as asio::transfer_all does.
constexpr size_t kMostPerWrite = 64 * 1024;

}  // namespace

// The executor comes from the member socket_, as the parameter is already moved from; socket_ must
// stay declared before linger_.
TimedSocket::TimedSocket(tcp::socket socket, const TimeLimits& limits)
    : socket_(std::move(socket)), linger_(socket_.get_executor()), watchdog_(limits) {}

bool TimedSocket::BytesWaiting() {
  beast::error_code ec;
  return socket_.available(ec) > 0 && !ec;
}

asio::awaitable<beast::error_code> TimedSocket::ReadHead(RequestParser& parser,
                                                         ConnectionBuffers& buffers) {
  for (;;) {
    beast::flat_buffer& buffer = buffers.read();
    auto [ec, unused] = co_await bhttp::async_read_header(socket_, buffer, parser, kTuple);
    // Tested before GrowRead, so that an overlong start line takes no further room.
    if (ec == bhttp::error::buffer_overflow &&
        parser.StartLineTooLong({static_cast<const char*>(buffer.data().data()), buffer.size()})) {
      co_return bhttp::error::bad_target;
    }
    if (ec != bhttp::error::buffer_overflow || !buffers.GrowRead()) co_return ec;
  }
}

asio::awaitable<beast::error_code> TimedSocket::ReadSome(RequestParser& parser,
                                                         ConnectionBuffers& buffers) {
  for (;;) {
    auto [ec, parsed] = co_await bhttp::async_read_some(socket_, buffers.read(), parser, kTuple);
    // Comes before the overflow test, so that bytes parsed in a turn that has to be repeated still
    // count.
    watchdog_.Moved(parsed, Watchdog::Clock::now());
    if (ec != bhttp::error::buffer_overflow || !buffers.GrowRead()) co_return ec;
  }
}

asio::awaitable<bool> TimedSocket::Write(asio::const_buffer first, asio::const_buffer second) {
  Enter(Watchdog::Phase::kWrite);
  size_t counted = 0;
  // Asked before each partial write with the total so far: the progress the watchdog sees.
  auto count_progress = [this, &counted](const beast::error_code& ec, size_t total) -> size_t {
    // Moved adds up increments, but total is cumulative: totals of 0, 65536 and 90000 are passed
    // on as 0, 65536 and 24464.
    watchdog_.Moved(total - counted, Watchdog::Clock::now());
    counted = total;
    return ec ? 0 : kMostPerWrite;
  };
  const std::array<asio::const_buffer, 2> buffers = {first, second};
  auto [ec, n] = co_await asio::async_write(socket_, buffers, count_progress, kTuple);
  Enter(Watchdog::Phase::kWorking);
  co_return !ec;
}

asio::awaitable<void> TimedSocket::Close(bool linger) {
  beast::error_code ignored;
  if (linger && socket_.is_open()) {  // not when cut off
    // Ends the sending side after the reply while the socket stays open for the wait; CancelLinger
    // cuts that wait short and the close follows.
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    linger_.expires_after(kLingerTime);
    co_await linger_.async_wait(kTuple);
  }
  socket_.close(ignored);
}

}  // namespace tavrin::server::http
