// A connection of the relay: the HTTP session (server/http/session.h) answering requests
// with the relay's handlers, under the time limits of the configuration.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "server/config.h"
#include "server/http/session.h"
#include "server/http/watchdog.h"
#include "store/item_store.h"

namespace tavrin::server {

using http::SessionSet;

// The limits the configuration sets.
http::TimeLimits TimeLimitsOf(const Config& c);

// Serves the connection until it closes. settings, store and set must outlive the task,
// which must run on the thread that set belongs to.
boost::asio::awaitable<void> ServeSession(boost::asio::ip::tcp::socket socket,
                                          const Config& settings, store::ItemStore& store,
                                          SessionSet& set);

}  // namespace tavrin::server
