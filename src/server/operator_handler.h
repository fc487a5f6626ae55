// The operator's endpoints, served on the metrics listener alone: the relay's figures at
// /metrics, /healthz while its event loops run, and /readyz while it can serve.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/relay_metrics.h"
#include "server/http/exchange.h"
#include "store/item_store.h"

namespace tavrin::server {

// What the endpoints look at. Every member must outlive the handlers that use it.
struct OperatorView {
  const metrics::RelayMetrics& metrics;
  store::ItemStore& store;
  const std::atomic<bool>& stopping;  // raised when an orderly stop begins
  // The relay's serving threads: /healthz answers once each has run a task of its own.
  std::vector<boost::asio::any_io_executor> serving;
  std::string version;
};

// The handler of one connection of the metrics listener.
class OperatorHandler final : public http::Handler {
 public:
  explicit OperatorHandler(const OperatorView& view) : view_(view) {}

  boost::asio::awaitable<void> Serve(http::Exchange& exchange) override;
  http::TextReply Refusal(http::Fault fault) const override;

 private:
  boost::asio::awaitable<void> Health(http::Exchange& exchange);
  boost::asio::awaitable<void> Readiness(http::Exchange& exchange);
  boost::asio::awaitable<void> Text(http::Exchange& exchange, int status, std::string_view body);

  const OperatorView& view_;
  std::string body_;
  std::string headers_;
};

}  // namespace tavrin::server
