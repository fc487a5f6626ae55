// A connection of the relay: the HTTP session (server/http/session.h) answering requests
// with the relay's handlers, under the time limits of the configuration.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "metrics/relay_metrics.h"
#include "server/client_limits.h"
#include "server/config.h"
#include "server/http/session.h"
#include "server/http/watchdog.h"
#include "store/item_store.h"

namespace tavrin::server {

using http::SessionSet;

// The limits the configuration sets.
http::TimeLimits TimeLimitsOf(const Config& c);

// Serves the connection from peer until it closes, counting into metrics and limiting its
// requests by limits. settings, store, metrics, set and limits must outlive the task, which
// must run on the thread that set belongs to.
boost::asio::awaitable<void> ServeSession(boost::asio::ip::tcp::socket socket,
                                          const Config& settings, store::ItemStore& store,
                                          metrics::RelayMetrics& metrics, SessionSet& set,
                                          ClientLimits& limits, IpAddress peer);

}  // namespace tavrin::server
