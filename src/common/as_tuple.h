// The completion token of coroutines that take an operation's outcome as a value instead
// of an exception: `auto [ec, n] = co_await socket.async_read_some(buffer, kTuple);`.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tavrin {

inline constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace tavrin
