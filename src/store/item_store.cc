/*
 * Stores a body at hand through Receive, Append and Publish, stopping at the first failure; an
 * item left unpublished is discarded when the coroutine ends.
 */
#include "store/item_store.h"

namespace tavrin::store {

boost::asio::awaitable<StoreStatus> ItemStore::StoreWhole(std::string_view body,
                                                          std::string_view id,
                                                          std::chrono::nanoseconds lifetime) {
  auto receiving = co_await Receive(id, body.size());
  if (!receiving.ok()) co_return receiving;
  IncomingItem& item = *receiving.value;
  // An empty body is published without an Append, as an item of length 0.
  if (!body.empty()) {
    if (StoreStatus appended = co_await item.Append(body); !appended.ok()) co_return appended;
  }
  co_return co_await item.Publish(id, lifetime);
}

}  // namespace tavrin::store
