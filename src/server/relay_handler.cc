#include "server/relay_handler.h"

#include <charconv>
#include <chrono>
#include <optional>

#include "common/log.h"
#include "protocol/expire_after.h"
#include "protocol/item_id.h"
#include "server/reply_texts.h"
#include "server/router.h"
#include "server/site_check.h"
#include "server/web_page.h"

namespace tavrin::server {

using boost::asio::awaitable;
using http::Exchange;
using http::Fault;
using http::ReplyHead;
using store::IncomingItem;
using store::ItemRemainder;
using store::StoreOutcome;
using store::StoreStatus;

namespace {

// Buffers grown past this by one large request are given back before the next.
constexpr size_t kKeptCapacity = 64 * 1024;

ReplyHead TextHead(int status, uint64_t content_length) {
  ReplyHead head;
  head.status = status;
  head.content_length = content_length;
  return head;
}

awaitable<void> RespondText(Exchange& exchange, int status, std::string_view text) {
  co_await exchange.Respond(TextHead(status, text.size()), text);
}

// A 405 names the methods the route takes, as header lines ("Allow: POST\r\n").
awaitable<void> RespondNotAllowed(Exchange& exchange, std::string_view allow) {
  ReplyHead head = TextHead(405, kMethodNotAllowed.size());
  head.extra = allow;
  co_await exchange.Respond(head, kMethodNotAllowed);
}

void LogStored(const std::string& id, uint64_t size) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, size).ptr;
  std::string line = "Stored new item: ";
  line.append(id).append(" (").append(digits, end).append(" bytes)");
  log::Line(line);
}

// The store did not answer an upload or a download.
awaitable<void> RespondUnavailable(Exchange& exchange, metrics::RelayMetrics& figures,
                                   const std::string& detail) {
  figures.Refused(metrics::Refusal::kStoreUnavailable);
  log::Folded("Store unavailable: " + detail);
  co_await RespondText(exchange, 503, kUnavailable);
}

// The route a request's duration is filed under.
metrics::Route RouteOf(RouteKind kind) {
  switch (kind) {
    case RouteKind::kUpload:
      return metrics::Route::kUpload;
    case RouteKind::kDownload:
      return metrics::Route::kDownload;
    case RouteKind::kPage:
      return metrics::Route::kPage;
    default:
      return metrics::Route::kOther;
  }
}

// The part of a taken item that did not come with Take, as the session streams it. id
// must outlive it.
class RemainderSource final : public http::BodySource {
 public:
  RemainderSource(ItemRemainder& rest, const std::string& id) : rest_(rest), id_(id) {}
  awaitable<Result<size_t>> Read(char* buffer, size_t capacity) override {
    Result<size_t> n = co_await rest_.Read(buffer, capacity);
    // The retrieval is logged already; without this its failure would not show.
    if (!n.ok()) log::Line("Download cut short: " + id_ + ": " + n.error());
    co_return n;
  }

 private:
  ItemRemainder& rest_;
  const std::string& id_;
};

}  // namespace

awaitable<void> RelayHandler::Serve(Exchange& exchange) {
  const http::RequestHead& head = exchange.head();
  const metrics::Stopwatch timer = metrics_.Time();
  Route route = RouteRequest(head.method, head.target);
  switch (route.kind) {
    case RouteKind::kBadRequest:
      co_await Refuse(exchange, Fault::kMalformed);
      break;
    case RouteKind::kRedirect:
      co_await Redirect(exchange, route.location);
      break;
    case RouteKind::kNotFound:
      co_await RespondText(exchange, 404, kNotFound);
      break;
    case RouteKind::kUpload:
      if (head.method != "POST") {
        co_await RespondNotAllowed(exchange, "Allow: POST\r\n");
      } else {
        co_await handleUpload(exchange);
      }
      break;
    case RouteKind::kDownload:
      co_await handleDownload(exchange, route.encoded_id);
      break;
    case RouteKind::kPage:
      if (!settings_.WebPage) {
        co_await RespondText(exchange, 404, kNotFound);
      } else {
        co_await ServePage(exchange, *route.page);
      }
      break;
  }
  timer.Record(metrics_.RequestSeconds(RouteOf(route.kind)));
  TrimBuffers();
}

http::TextReply RelayHandler::Refusal(Fault fault) const {
  metrics_.Refused(fault == Fault::kMalformed ? metrics::Refusal::kBadRequest
                                              : metrics::Refusal::kHeadTooLarge);
  return FaultReply(fault);
}

awaitable<void> RelayHandler::handleUpload(Exchange& exchange) {
  if (!co_await AdmitUpload(exchange)) co_return;
  std::optional<uint64_t> length = exchange.announced_length();
  if (length && *length > BodyLimit(settings_)) {
    // Refused before a byte of it is read.
    co_return co_await RejectUpload(exchange, http::BodyRead::kTooLarge);
  }
  Result<std::string> id = protocol::NewItemId();
  if (!id.ok()) co_return;  // abandoned without a reply
  if (exchange.BodyAtHand()) co_return co_await StoreAtHand(exchange, *id);
  metrics::Stopwatch timer = metrics_.Time();
  auto receiving = co_await store_.Receive(*id, length);
  timer.Record(metrics_.StoreSeconds(metrics::StoreOperation::kReceive));
  if (!receiving.ok()) co_return co_await RefuseUpload(exchange, receiving);
  IncomingItem& item = *receiving.value;
  if (!co_await ReceiveBody(exchange, item)) co_return;

  timer = metrics_.Time();
  StoreStatus published =
      co_await item.Publish(*id, protocol::LifetimeOf(exchange.head().expire_after.requested()));
  timer.Record(metrics_.StoreSeconds(metrics::StoreOperation::kPublish));
  if (!published.ok()) co_return co_await RefuseUpload(exchange, published);
  co_await AnswerStored(exchange, *id, item.size());
}

// A body that came whole with its head is read at once and stored in one call. The body is
// read before the store is asked, where the route above asks first; as reading it waits
// for nothing, either order answers the same. The one call stands for the receive and the
// publish, and is timed as both.
awaitable<void> RelayHandler::StoreAtHand(Exchange& exchange, const std::string& id) {
  http::BodyRead read = co_await exchange.ReadBodyPiece(BodyLimit(settings_), &body_);
  if (read != http::BodyRead::kPiece && read != http::BodyRead::kEnd) {
    co_return co_await RefuseBody(exchange, read);
  }
  const metrics::Stopwatch timer = metrics_.Time();
  StoreStatus stored = co_await store_.StoreWhole(
      body_, id, protocol::LifetimeOf(exchange.head().expire_after.requested()));
  timer.Record(metrics_.StoreSeconds(metrics::StoreOperation::kReceive));
  timer.Record(metrics_.StoreSeconds(metrics::StoreOperation::kPublish));
  if (!stored.ok()) co_return co_await RefuseUpload(exchange, stored);
  co_await AnswerStored(exchange, id, body_.size());
}

awaitable<void> RelayHandler::AnswerStored(Exchange& exchange, const std::string& id,
                                           uint64_t size) {
  metrics_.uploads.Add();
  metrics_.bytes_received.Add(size);
  LogStored(id, size);
  co_await exchange.Respond(TextHead(200, id.size()), id);
}

// Refuses an upload sent by a page of another site, or one over its client's rate, before
// anything of it is read. True when it may go on.
awaitable<bool> RelayHandler::AdmitUpload(Exchange& exchange) {
  const http::RequestHead& head = exchange.head();
  const IpAddress client = limits_.ClientOf(peer_, head.forwarded_for);
  if (FromOtherSite(head, limits_.Trusted(peer_))) {
    metrics_.Refused(metrics::Refusal::kBadRequest);
    log::Folded("Upload from another site refused: " + Shown(GroupOf(client)));
    co_await RespondText(exchange, 403, kOtherSite);
    co_return false;
  }
  const std::optional<std::chrono::seconds> wait = limits_.TakeUpload(client);
  if (!wait) co_return true;
  metrics_.Refused(metrics::Refusal::kRateLimited);
  log::Folded("Upload rate limited: " + Shown(GroupOf(client)));
  const std::string retry_after = "Retry-After: " + std::to_string(wait->count()) + "\r\n";
  ReplyHead reply = TextHead(429, kTooManyUploads.size());
  reply.extra = retry_after;
  co_await exchange.Respond(reply, kTooManyUploads);
  co_return false;
}

// Reads the body into the item one piece at a time, each written before the next is read.
// False when the upload ended here, answered or (the connection gone) abandoned.
awaitable<bool> RelayHandler::ReceiveBody(Exchange& exchange, IncomingItem& item) {
  for (;;) {
    http::BodyRead read = co_await exchange.ReadBodyPiece(BodyLimit(settings_), &body_);
    if (read == http::BodyRead::kEnd) co_return true;
    if (read != http::BodyRead::kPiece) {
      co_await RefuseBody(exchange, read);
      co_return false;
    }
    StoreStatus appended = co_await item.Append(body_);
    if (!appended.ok()) {
      co_await RefuseUpload(exchange, appended);
      co_return false;
    }
  }
}

// Answers a body that could not be read whole; a connection gone gets no answer.
awaitable<void> RelayHandler::RefuseBody(Exchange& exchange, http::BodyRead read) {
  if (read == http::BodyRead::kMalformed) co_return co_await Refuse(exchange, Fault::kMalformed);
  if (read != http::BodyRead::kGone) co_await RejectUpload(exchange, read);
}

// Answers an upload the store could not take; nothing of it stays.
awaitable<void> RelayHandler::RefuseUpload(Exchange& exchange, const StoreStatus& status) {
  switch (status.outcome) {
    case StoreOutcome::kFull:
      metrics_.Refused(metrics::Refusal::kStoreFull);
      log::Line("Upload refused: " + status.detail);
      co_return co_await RespondText(exchange, 507, kStorageFull);
    case StoreOutcome::kUnavailable:
      co_return co_await RespondUnavailable(exchange, metrics_, status.detail);
    default:
      metrics_.Refused(metrics::Refusal::kStoreError);
      log::Line("Disk write error: " + status.detail);
      co_return co_await RespondText(exchange, 500, kStorageError);
  }
}

// Ends an upload whose body was not read to its end, for the reason `why`, logged by its
// own line; the reply (which a client cut off or gone never reads) leaves the rest unread.
awaitable<void> RelayHandler::RejectUpload(Exchange& exchange, http::BodyRead why) {
  switch (why) {
    case http::BodyRead::kTooLarge:
      metrics_.Refused(metrics::Refusal::kTooLarge);
      log::Line("Upload rejected: too large");
      break;
    case http::BodyRead::kGarbled:
      metrics_.Refused(metrics::Refusal::kBadRequest);
      log::Line("Upload rejected: malformed body");
      break;
    case http::BodyRead::kTimedOut:  // counted by TimedOut
      log::Line("Upload cut off: too slow");
      break;
    case http::BodyRead::kStopped:
      log::Line("Upload cut off: the relay is stopping");
      break;
    default:
      log::Line("Upload broken off by the client");
      break;
  }
  co_await exchange.RespondAndClose(TextHead(413, kFileTooLarge.size()), kFileTooLarge);
}

awaitable<void> RelayHandler::handleDownload(Exchange& exchange, std::string_view encoded_id) {
  if (!PercentDecode(encoded_id, &id_)) co_return co_await Refuse(exchange, Fault::kMalformed);
  // Link checkers and previewers ask first: they learn what a GET would, and the item stays.
  if (exchange.head().method == "HEAD") co_return co_await DescribeItem(exchange);
  const metrics::Stopwatch timer = metrics_.Time();
  auto taken = co_await store_.Take(id_, &body_);
  timer.Record(metrics_.StoreSeconds(metrics::StoreOperation::kTake));
  if (!taken.ok()) co_return co_await RespondUnreadable(exchange, taken);
  metrics_.downloads.Add();
  metrics_.bytes_sent.Add(taken.value.size);
  log::Line("Item retrieved and burned: " + id_);
  ReplyHead head = TextHead(200, taken.value.size);
  if (taken.value.rest == nullptr) co_return co_await exchange.Respond(head, body_);
  RemainderSource rest(*taken.value.rest, id_);
  co_await exchange.Stream(head, body_, rest);
}

awaitable<void> RelayHandler::DescribeItem(Exchange& exchange) {
  auto peeked = co_await store_.Peek(id_);
  if (!peeked.ok()) co_return co_await RespondUnreadable(exchange, peeked);
  co_await exchange.Respond(TextHead(200, peeked.value), {});
}

// Answers a download whose item the store could not hand out, or measure.
awaitable<void> RelayHandler::RespondUnreadable(Exchange& exchange, const StoreStatus& status) {
  switch (status.outcome) {
    case StoreOutcome::kMissing:
      co_return co_await RespondText(exchange, 404, kItemMissing);
    case StoreOutcome::kUnavailable:
      co_return co_await RespondUnavailable(exchange, metrics_, status.detail);
    default:
      metrics_.Refused(metrics::Refusal::kStoreError);
      if (!status.detail.empty()) log::Line("Read error: " + status.detail);
      co_return co_await RespondText(exchange, 500, kReadError);
  }
}

awaitable<void> RelayHandler::ServePage(Exchange& exchange, const PageFile& file) {
  const std::string& method = exchange.head().method;
  if (method != "GET" && method != "HEAD") {
    co_return co_await RespondNotAllowed(exchange, "Allow: GET, HEAD\r\n");
  }
  std::string_view body = file.body;
  if (file.path == "/") {
    const PageLimits limits = {BodyLimit(settings_),
                               std::chrono::floor<std::chrono::seconds>(settings_.Retention)};
    page_body_ = WithLimits(file.body, limits);
    body = page_body_;
  }
  ReplyHead head = TextHead(200, body.size());
  head.type = http::ContentType::kNone;
  page_headers_.assign("Content-Type: ").append(file.content_type).append("\r\n");
  page_headers_.append(kPageHeaders);
  head.extra = page_headers_;
  co_await exchange.Respond(head, body);
}

awaitable<void> RelayHandler::Redirect(Exchange& exchange, const std::string& location) {
  ReplyHead head;
  head.status = 301;
  head.type = http::ContentType::kNone;
  head.location = location;
  std::string body;
  const std::string& method = exchange.head().method;
  if (method == "GET" || method == "HEAD") {
    head.type = http::ContentType::kHtml;
    body = RedirectBody(location);
    head.content_length = body.size();
  }
  co_await exchange.Respond(head, body);
}

awaitable<void> RelayHandler::Refuse(Exchange& exchange, Fault fault) {
  http::TextReply reply = Refusal(fault);
  co_await exchange.RespondAndClose(TextHead(reply.status, reply.body.size()), reply.body);
}

void RelayHandler::TrimBuffers() {
  if (body_.capacity() > kKeptCapacity) std::string().swap(body_);
}

}  // namespace tavrin::server
