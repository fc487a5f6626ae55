// Runs blocking work on a thread pool and resumes the awaiting coroutine on its own
// executor, so that a disk that stalls delays only the requests waiting on it.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/hand_back.h"

namespace tavrin::store {

namespace internal {

// The hand-over itself. The value travels in an optional because a completion must carry
// one even when work threw, and not every value type has an empty state.
template <typename Work, typename Value = std::invoke_result_t<Work&>>
auto PostAndReturn(boost::asio::thread_pool& pool, Work work) {
  namespace asio = boost::asio;
  return asio::async_initiate<const asio::use_awaitable_t<>,
                              void(std::exception_ptr, std::optional<Value>)>(
      [&pool](auto handler, Work work) {
        asio::post(pool, [back = HandBack(std::move(handler)), work = std::move(work)]() mutable {
          std::exception_ptr failure;
          std::optional<Value> value;
          try {
            value.emplace(work());
          } catch (...) {
            failure = std::current_exception();
          }
          back(failure, std::move(value));
        });
      },
      asio::use_awaitable, std::move(work));
}

}  // namespace internal

// Calls work() on a thread of pool and completes with its result on the caller's
// executor. An exception thrown by work is rethrown in the awaiting coroutine, never on
// the pool. Whatever work refers to must stay alive until the await completes; the
// caller's executor is kept busy (its run() does not return) until then.
template <typename Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> OffThread(boost::asio::thread_pool& pool,
                                                              Work work) {
  co_return std::move(*co_await internal::PostAndReturn(pool, std::move(work)));
}

}  // namespace tavrin::store
