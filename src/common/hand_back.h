// Completing an asynchronous operation from a thread of its own: the awaiting coroutine
// must resume on its own executor, never on the thread that did the work.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <utility>

namespace tavrin {

// Wraps an Asio completion handler in a callable that may be called once, from any
// thread: it posts the handler, with the arguments given, to the handler's own executor.
// That executor is kept busy (its run() does not return) until then. The arguments are
// taken by value, so they stay alive until the handler runs.
template <typename Handler>
auto HandBack(Handler handler) {
  auto back = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
  return [handler = std::move(handler), back = std::move(back)](auto... results) mutable {
    auto executor = back.get_executor();
    boost::asio::post(executor, [handler = std::move(handler), back = std::move(back),
                                 ... results = std::move(results)]() mutable {
      std::move(handler)(std::move(results)...);
    });
  };
}

}  // namespace tavrin
