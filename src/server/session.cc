/*
 * Turns the relay's configuration into HTTP time limits and runs each connection's session with a
 * request handler of its own.
 */
#include "server/session.h"

#include <algorithm>

#include "server/relay_handler.h"

namespace tavrin::server {

// A configured MinTransferBytes of zero or less becomes 1; cast without the clamp, -1 would turn
// into a huge unsigned minimum.
http::TimeLimits TimeLimitsOf(const Config& c) {
  return http::TimeLimits{
      .header = c.HeaderTimeout,
      .idle = c.IdleTimeout,
      .window = c.MinTransferWindow,
      .min_bytes = static_cast<uint64_t>(std::max<int64_t>(1, c.MinTransferBytes)),
      .write = c.WriteTimeout};
}

boost::asio::awaitable<void> ServeSession(boost::asio::ip::tcp::socket socket,
                                          const Config& settings, store::ItemStore& store,
                                          metrics::RelayMetrics& metrics, SessionSet& set,
                                          ClientLimits& limits, IpAddress peer) {
  // Lives in this coroutine's frame, so the handler stays valid for as long as the awaited session
  // runs.
  RelayHandler handler(settings, store, metrics, limits, peer);
  co_await http::ServeSession(std::move(socket), TimeLimitsOf(settings), handler, set);
}

}  // namespace tavrin::server
