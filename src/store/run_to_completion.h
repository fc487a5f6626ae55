// Runs a store coroutine to its end on the calling thread, for callers outside the
// serving threads: the sweep's own thread and the tests.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <utility>

namespace tavrin::store {
namespace internal {

template <typename T>
boost::asio::awaitable<void> StoreInto(boost::asio::awaitable<T> task, std::optional<T>* out) {
  out->emplace(co_await std::move(task));
}

}  // namespace internal

// Blocks until task has completed and returns its value; an exception it threw is
// rethrown here.
template <typename T>
T RunToCompletion(boost::asio::awaitable<T> task) {
  boost::asio::io_context context;
  std::optional<T> result;
  std::exception_ptr failure;
  boost::asio::co_spawn(context, internal::StoreInto(std::move(task), &result),
                        [&failure](std::exception_ptr error) { failure = error; });
  context.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

inline void RunToCompletion(boost::asio::awaitable<void> task) {
  boost::asio::io_context context;
  std::exception_ptr failure;
  boost::asio::co_spawn(context, std::move(task),
                        [&failure](std::exception_ptr error) { failure = error; });
  context.run();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tavrin::store
