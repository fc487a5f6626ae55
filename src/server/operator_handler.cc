#include "server/operator_handler.h"

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "metrics/exposition.h"
#include "server/reply_texts.h"

namespace tavrin::server {
namespace {

namespace asio = boost::asio;

// The path of a target, without its query: a scraper may add parameters of its own.
std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace

asio::awaitable<void> OperatorHandler::Serve(http::Exchange& exchange) {
  const std::string& method = exchange.head().method;
  const std::string_view path = PathOf(exchange.head().target);
  if (path != "/metrics" && path != "/healthz" && path != "/readyz") {
    co_return co_await Text(exchange, 404, kNotFound);
  }
  if (method != "GET" && method != "HEAD")
    co_return co_await Text(exchange, 405, kMethodNotAllowed);
  if (path == "/healthz") co_return co_await Health(exchange);
  if (path == "/readyz") co_return co_await Readiness(exchange);
  body_ = metrics::Expose(view_.metrics, view_.store.Figures(), view_.version);
  headers_.assign("Content-Type: ").append(metrics::kExpositionType).append("\r\n");
  http::ReplyHead head;
  head.type = http::ContentType::kNone;
  head.extra = headers_;
  head.content_length = body_.size();
  co_await exchange.Respond(head, body_);
}

// A loop that has stopped running never runs the task, and the probe that asked times
// out: that is the answer a stalled relay gives.
asio::awaitable<void> OperatorHandler::Health(http::Exchange& exchange) {
  // Each post completes through the serving loop, then resumes here on this one's. Not
  // once the relay stops: its loops end soon after, and a task left in one then would
  // never come back.
  for (const asio::any_io_executor& serving : view_.serving) {
    if (view_.stopping.load(std::memory_order_acquire)) break;
    co_await asio::post(serving, asio::use_awaitable);
  }
  co_await Text(exchange, 200, "ok\n");
}

asio::awaitable<void> OperatorHandler::Readiness(http::Exchange& exchange) {
  if (view_.stopping.load(std::memory_order_acquire)) {
    co_return co_await Text(exchange, 503, "stopping\n");
  }
  Status ready = co_await view_.store.CheckReady();
  if (!ready.ok()) {
    std::string reason = ready.message();
    for (char& c : reason) {
      if (c == '\n' || c == '\r') c = ' ';  // one line, whatever the store said
    }
    body_ = reason + "\n";
    co_return co_await Text(exchange, 503, body_);
  }
  co_await Text(exchange, 200, "ready\n");
}

asio::awaitable<void> OperatorHandler::Text(http::Exchange& exchange, int status,
                                            std::string_view body) {
  http::ReplyHead head;
  head.status = status;
  head.content_length = body.size();
  co_await exchange.Respond(head, body);
}

http::TextReply OperatorHandler::Refusal(http::Fault fault) const { return FaultReply(fault); }

}  // namespace tavrin::server
