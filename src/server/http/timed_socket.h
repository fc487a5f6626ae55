// A client connection's socket under its time limits: each read and write tells the
// watchdog what it moved, and the session enters each phase of a request here, so that
// the timer beside the session (which asks the watchdog) can cut the connection off by
// closing the socket, whatever waits on it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>

#include "server/http/connection_buffers.h"
#include "server/http/request_parser.h"
#include "server/http/watchdog.h"

namespace tavrin::server::http {

class TimedSocket {
 public:
  TimedSocket(boost::asio::ip::tcp::socket socket, const TimeLimits& limits);
  TimedSocket(const TimedSocket&) = delete;
  TimedSocket& operator=(const TimedSocket&) = delete;

  boost::asio::ip::tcp::socket& socket() { return socket_; }
  Watchdog& watchdog() { return watchdog_; }
  void Enter(Watchdog::Phase phase) { watchdog_.Enter(phase, Watchdog::Clock::now()); }
  // Whether the client has sent bytes not yet read.
  bool BytesWaiting();

  // Reads a request head, the read buffer growing past its allowance as the budget allows.
  // A start line that alone would overflow the buffer fails with bad_target.
  boost::asio::awaitable<boost::beast::error_code> ReadHead(RequestParser& parser,
                                                            ConnectionBuffers& buffers);
  // Reads more of the request body through the parser, counting it for the minimum rate.
  boost::asio::awaitable<boost::beast::error_code> ReadSome(RequestParser& parser,
                                                            ConnectionBuffers& buffers);
  // Writes first and then second, under the write limit and the minimum rate. False when
  // the connection failed or was cut off.
  boost::asio::awaitable<bool> Write(boost::asio::const_buffer first,
                                     boost::asio::const_buffer second = {});

  // Closes the socket. With `linger`, when request bytes may be left unread, the peer gets
  // a while to read the reply first: a close with unread bytes resets the connection and
  // could lose the reply.
  boost::asio::awaitable<void> Close(bool linger);
  // Ends a linger at once.
  void CancelLinger() { linger_.cancel(); }

 private:
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer linger_;
  Watchdog watchdog_;
};

}  // namespace tavrin::server::http
