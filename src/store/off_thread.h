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
#include "store/group_sync.h"

namespace tavrin::store {

namespace internal {

// The hand-over itself, and with sync the hand-over of a successful result's wait for the
// next shared sync, straight from the pool's thread: the completion carries the sync's
// errno value (0 when none ran). The value travels in an optional because a completion
// must carry one even when work threw, and not every value type has an empty state.
// Only work whose result has ok() can be made durable (kDurable).
template <bool kDurable, typename Work, typename Value = std::invoke_result_t<Work&>>
auto PostAndReturn(boost::asio::thread_pool& pool, GroupSync* sync, bool data, Work work) {
  namespace asio = boost::asio;
  return asio::async_initiate<const asio::use_awaitable_t<>,
                              void(std::exception_ptr, std::optional<Value>, int)>(
      [&pool, sync, data](auto handler, Work work) {
        asio::post(pool, [back = HandBack(std::move(handler)), work = std::move(work), sync,
                          data]() mutable {
          std::exception_ptr failure;
          std::optional<Value> value;
          try {
            value.emplace(work());
          } catch (...) {
            failure = std::current_exception();
          }
          if constexpr (kDurable) {
            if (sync != nullptr && !failure && value->ok()) {
              return sync->Join(
                  data, [back = std::move(back), value = std::move(value)](int error) mutable {
                    back(std::exception_ptr(), std::move(value), error);
                  });
            }
          } else {
            (void)sync;  // only a durable hand-over joins the shared sync
            (void)data;
          }
          back(failure, std::move(value), 0);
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
  auto [value, unused] =
      co_await internal::PostAndReturn<false>(pool, nullptr, false, std::move(work));
  co_return std::move(*value);
}

// What OffThreadDurable completes with: work's result, and the errno value of the sync
// that followed it (0 when it succeeded, or when none was needed).
template <typename Value>
struct Durable {
  Value value;
  int sync_error = 0;
};

// OffThread for work whose success must then reach stable storage: when work's result is
// ok() and sync is not null, the pool's thread joins the next sync of the group (with data:
// one covering file data too) and the caller resumes once that has ended. One hand-over
// back to the caller's executor where OffThread and GroupSync::Sync take two.
template <typename Work>
boost::asio::awaitable<Durable<std::invoke_result_t<Work&>>> OffThreadDurable(
    boost::asio::thread_pool& pool, GroupSync* sync, bool data, Work work) {
  auto [value, sync_error] =
      co_await internal::PostAndReturn<true>(pool, sync, data, std::move(work));
  co_return Durable<std::invoke_result_t<Work&>>{std::move(*value), sync_error};
}

}  // namespace tavrin::store
