// What the relay's routes mean: handleUpload stores a body under a new item ID (unless it
// comes from another site or too often from one client),
// handleDownload hands an item out once, the browser page and the router's redirects and
// 404s, and the replies to requests the session refuses. Each store outcome maps here to
// its status and log line.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "metrics/relay_metrics.h"
#include "server/client_limits.h"
#include "server/config.h"
#include "server/http/exchange.h"
#include "store/item_store.h"

namespace tavrin::server {

struct PageFile;

// The handler of one connection (it keeps buffers from request to request).
class RelayHandler final : public http::Handler {
 public:
  // The handler of a connection from peer. settings, store, metrics and limits must
  // outlive it.
  RelayHandler(const Config& settings, store::ItemStore& store, metrics::RelayMetrics& metrics,
               ClientLimits& limits, const IpAddress& peer)
      : settings_(settings), store_(store), metrics_(metrics), limits_(limits), peer_(peer) {}

  boost::asio::awaitable<void> Serve(http::Exchange& exchange) override;
  // Counts the refusal too: the session asks for it only to send it.
  http::TextReply Refusal(http::Fault fault) const override;
  void TimedOut() override { metrics_.Refused(metrics::Refusal::kTimeout); }
  void ReleaseBuffers() override { std::string().swap(body_); }

 private:
  boost::asio::awaitable<void> handleUpload(http::Exchange& exchange);
  boost::asio::awaitable<bool> AdmitUpload(http::Exchange& exchange);
  boost::asio::awaitable<void> StoreAtHand(http::Exchange& exchange, const std::string& id);
  boost::asio::awaitable<bool> ReceiveBody(http::Exchange& exchange, store::IncomingItem& item);
  boost::asio::awaitable<void> AnswerStored(http::Exchange& exchange, const std::string& id,
                                            uint64_t size);
  boost::asio::awaitable<void> RefuseBody(http::Exchange& exchange, http::BodyRead read);
  boost::asio::awaitable<void> RefuseUpload(http::Exchange& exchange,
                                            const store::StoreStatus& status);
  boost::asio::awaitable<void> RejectUpload(http::Exchange& exchange, http::BodyRead why);
  boost::asio::awaitable<void> handleDownload(http::Exchange& exchange,
                                              std::string_view encoded_id);
  // Answers HEAD on an item as GET would, in status and headers, leaving the item.
  boost::asio::awaitable<void> DescribeItem(http::Exchange& exchange);
  boost::asio::awaitable<void> RespondUnreadable(http::Exchange& exchange,
                                                 const store::StoreStatus& status);
  boost::asio::awaitable<void> ServePage(http::Exchange& exchange, const PageFile& file);
  boost::asio::awaitable<void> Redirect(http::Exchange& exchange, const std::string& location);
  boost::asio::awaitable<void> Refuse(http::Exchange& exchange, http::Fault fault);
  // Buffers grown by one large request are given back before the next.
  void TrimBuffers();

  const Config& settings_;
  store::ItemStore& store_;
  metrics::RelayMetrics& metrics_;
  ClientLimits& limits_;
  const IpAddress peer_;
  std::string body_;          // a piece of an upload, or the first bytes of an item
  std::string id_;            // the decoded item ID
  std::string page_headers_;  // the header lines of a reply of the browser page
  std::string page_body_;     // the page itself, with the relay's limits written in
};

}  // namespace tavrin::server
