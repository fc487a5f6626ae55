#include "server/session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <charconv>
#include <optional>

#include "common/log.h"
#include "protocol/expire_after.h"
#include "protocol/item_id.h"
#include "server/config.h"
#include "server/reply.h"
#include "server/request_parser.h"
#include "server/router.h"
#include "server/watchdog.h"
#include "server/web_page.h"

namespace tavrin::server {

using store::IncomingItem;
using store::ItemRemainder;
using store::ItemStore;
using store::StoreOutcome;
using store::StoreStatus;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using asio::ip::tcp;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

constexpr uint32_t kHeaderLimit = (1u << 20) + 4096;
// The most a connection buffers of what it read: a head at its limit and one read past
// it. Whatever the parser cannot consume within this (a chunk line or trailer without
// end) fails the request instead of growing the buffer.
constexpr size_t kReadBufferLimit = kHeaderLimit + 64 * 1024;
// A body the handler did not read is read and dropped up to this much to keep the
// connection; beyond it the connection is closed instead.
constexpr uint64_t kDrainLimit = 256 * 1024;
// After a reply that leaves request bytes unread, the peer gets this long to read the
// reply before the close (which would reset the connection and could lose the reply).
constexpr std::chrono::milliseconds kLingerTime(500);
// Buffers grown past this by one large request are given back before the next.
constexpr size_t kKeptCapacity = 64 * 1024;
constexpr size_t kStreamChunk = 256 * 1024;
// The most one write hands the socket, as asio::transfer_all does.
constexpr size_t kMostPerWrite = 64 * 1024;

constexpr std::string_view kBadRequest = "400 Bad Request\n";
constexpr std::string_view kHeaderTooLarge = "431 Request Header Fields Too Large\n";
constexpr std::string_view kNotFound = "404 page not found\n";
constexpr std::string_view kMethodNotAllowed = "Method not allowed\n";
constexpr std::string_view kFileTooLarge = "File too large\n";
constexpr std::string_view kStorageError = "Storage error\n";
constexpr std::string_view kItemMissing = "File not found or already burnt\n";
constexpr std::string_view kReadError = "Read error\n";
constexpr std::string_view kStorageFull = "Storage full\n";
constexpr std::string_view kUnavailable = "Storage unavailable\n";

using Phase = Watchdog::Phase;

// What becomes of the connection after a reply.
enum class After {
  kKeepAlive,
  kClose,
  kLinger,  // request bytes may be left unread: half-close, wait, close
};

// What became of a request body the handler left unread.
enum class Drained {
  kWhole,     // read and dropped: the connection can carry on
  kLeft,      // too large, never asked for, or broken off: the connection must close
  kOverflow,  // framing that would not fit the read buffer: a malformed request
};

bool IsParseError(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

}  // namespace

class Session {
 public:
  Session(tcp::socket socket, const Config& settings, ItemStore& store, SessionSet& set)
      : socket_(std::move(socket)),
        settings_(settings),
        store_(store),
        set_(set),
        linger_(socket_.get_executor()),
        watch_timer_(socket_.get_executor()),
        watchdog_(TimeLimitsOf(settings)),
        place_(set_.open_.insert(set_.open_.end(), this)) {}

  ~Session() {
    set_.open_.erase(place_);
    if (cut_) {
      ++set_.cut_off_;
    } else if (in_request_while_stopping_) {
      ++set_.finished_;
    }
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Serves requests until the connection closes, with the watchdog beside it.
  awaitable<void> Run() {
    using namespace boost::asio::experimental::awaitable_operators;
    co_await (ServeRequests() || Watch());
  }

 private:
  friend class SessionSet;

  awaitable<void> ServeRequests() {
    for (;;) {
      if (buffer_.size() == 0 && !co_await AwaitRequest()) {
        co_await Close(After::kClose);
        co_return;
      }
      if (Stopping()) in_request_while_stopping_ = true;
      RequestParser parser(&head_);
      parser.header_limit(kHeaderLimit);
      parser.body_limit(boost::none);  // each route sets its own limit once it is known
      Enter(Phase::kHead);
      auto [ec, unused] = co_await http::async_read_header(socket_, buffer_, parser, kTuple);
      Enter(Phase::kWorking);
      After after;
      if (!ec) {
        after = co_await Serve(parser);
      } else if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        after = co_await Refuse(431, kHeaderTooLarge);
      } else if (IsParseError(ec)) {
        after = co_await Refuse(400, kBadRequest);
      } else {
        // The client went away before a whole head: no request the stop could count as
        // finished (a readiness probe that connects and leaves looks just like this).
        in_request_while_stopping_ = false;
        after = After::kClose;
      }
      if (after == After::kKeepAlive && Stopping()) {
        // The reply may have promised more; bytes of a next request are left unread.
        after = buffer_.size() > 0 || BytesWaiting() ? After::kLinger : After::kClose;
      }
      if (after != After::kKeepAlive) {
        co_await Close(after);
        co_return;
      }
      TrimBuffers();
    }
  }

  // Cuts the connection off once its phase's limit has passed; runs until cancelled, when
  // ServeRequests has ended. The timer wakes at the phase's limit or after the shortest
  // limit of all, so a change of phase never has to move it (see Watchdog::WakeAt).
  awaitable<void> Watch() {
    for (;;) {
      watch_timer_.expires_at(watchdog_.WakeAt(Watchdog::Clock::now()));
      auto [ec] = co_await watch_timer_.async_wait(kTuple);
      if ((co_await asio::this_coro::cancellation_state).cancelled() !=
          asio::cancellation_type::none) {
        co_return;
      }
      if (!ec && watchdog_.Expired(Watchdog::Clock::now())) {
        beast::error_code ignored;
        socket_.close(ignored);  // every wait on it ends with an error
        watchdog_.Enter(Phase::kWorking, Watchdog::Clock::now());
      }
    }
  }

  void Enter(Phase phase) { watchdog_.Enter(phase, Watchdog::Clock::now()); }

  bool Stopping() const { return set_.stopping_.load(std::memory_order_acquire); }

  bool BytesWaiting() {
    beast::error_code ec;
    return socket_.available(ec) > 0 && !ec;
  }

  // Waits for the first bytes of the next request. False when the connection should close
  // instead: the relay is stopping and no new request has begun. The wait is what marks a
  // connection idle, so that a stop can close it without cutting a request short.
  awaitable<bool> AwaitRequest() {
    if (!Stopping()) {
      idle_ = true;
      Enter(Phase::kIdle);
      auto [ec] = co_await socket_.async_wait(tcp::socket::wait_read, kTuple);
      Enter(Phase::kWorking);
      idle_ = false;
      if (ec && ec != asio::error::operation_aborted) co_return false;
    }
    // Bytes that arrived just as the stop began are a request the client already sent.
    co_return !Stopping() || BytesWaiting();
  }

  bool IsHeadRequest() const { return head_.method == "HEAD"; }
  bool ExpectsContinue() const { return head_.expect_continue && head_.version >= 11; }

  awaitable<After> Serve(RequestParser& parser) {
    if (head_.version >= 11 && head_.host_fields != 1) co_return co_await Refuse(400, kBadRequest);
    Route route = RouteRequest(head_.method, head_.target);
    switch (route.kind) {
      case RouteKind::kBadRequest:
        co_return co_await Refuse(400, kBadRequest);
      case RouteKind::kRedirect:
        co_return co_await Redirect(parser, route.location);
      case RouteKind::kNotFound:
        co_return co_await Respond(parser, TextHead(404, kNotFound.size()), kNotFound);
      case RouteKind::kUpload:
        if (head_.method != "POST") {
          co_return co_await Respond(parser, TextHead(405, kMethodNotAllowed.size()),
                                     kMethodNotAllowed);
        }
        co_return co_await handleUpload(parser);
      case RouteKind::kDownload:
        co_return co_await handleDownload(parser, route.encoded_id);
      case RouteKind::kPage:
        if (!settings_.WebPage) {
          co_return co_await Respond(parser, TextHead(404, kNotFound.size()), kNotFound);
        }
        co_return co_await ServePage(parser, *route.page);
    }
    co_return After::kClose;
  }

  awaitable<After> handleUpload(RequestParser& parser) {
    const uint64_t limit = BodyLimit(settings_);
    std::optional<uint64_t> length;
    if (boost::optional<uint64_t> announced = parser.content_length()) length = *announced;
    if (length && *length > limit) {
      co_return co_await RejectUpload();  // refused before a byte of it is read
    }
    auto receiving = co_await store_.Receive(length);
    if (!receiving.ok()) co_return co_await RefuseUpload(parser, receiving);
    parser.body_limit(limit);
    if (!parser.is_done() && ExpectsContinue() && !co_await Write(asio::buffer(kContinueReply))) {
      co_return After::kClose;
    }
    beast::error_code read_error;
    StoreStatus received = co_await ReceiveBody(parser, *receiving.value, &read_error);
    if (read_error) co_return co_await RejectBody(read_error);
    if (!received.ok()) co_return co_await RefuseUpload(parser, received);

    Result<std::string> id = protocol::NewItemId();
    if (!id.ok()) co_return After::kClose;  // abandoned without a reply
    StoreStatus published = co_await receiving.value->Publish(
        *id, protocol::LifetimeOf(head_.expire_after.requested()));
    if (!published.ok()) co_return co_await RefuseUpload(parser, published);
    LogStored(*id, receiving.value->size());
    co_return co_await Respond(parser, TextHead(200, id->size()), *id);
  }

  // Refuses an upload whose body could not be read: over the limit, broken off, garbled.
  awaitable<After> RejectBody(const beast::error_code& ec) {
    if (ec == http::error::buffer_overflow) co_return co_await Refuse(400, kBadRequest);
    co_return co_await RejectUpload();
  }

  // Reads the request body into the item, one bounded chunk at a time, each written
  // before the next is read. kMissing stands for a body that broke off, went over the
  // limit or was garbled (read_error says how); any other failure is the store's. The
  // minimum rate holds while the body is read, not while the store writes a chunk.
  awaitable<StoreStatus> ReceiveBody(RequestParser& parser, IncomingItem& item,
                                     beast::error_code* read_error) {
    body_.clear();
    parser.CollectBodyIn(&body_, kStreamChunk);
    StoreStatus status;
    Enter(Phase::kBody);
    while (!parser.is_done() && status.ok()) {
      auto [ec, parsed] = co_await http::async_read_some(socket_, buffer_, parser, kTuple);
      watchdog_.Moved(parsed, Watchdog::Clock::now());
      if (ec) {
        *read_error = ec;
        status.outcome = StoreOutcome::kMissing;
      }
      if (!status.ok() || (body_.size() < kStreamChunk && !parser.is_done())) continue;
      Enter(Phase::kWorking);
      status = co_await item.Append(body_);
      body_.clear();
      Enter(Phase::kBody);
    }
    Enter(Phase::kWorking);
    parser.CollectBodyIn(nullptr, 0);  // whatever follows is drained, not stored
    co_return status;
  }

  // Answers an upload the store could not take; nothing of it stays.
  awaitable<After> RefuseUpload(RequestParser& parser, const StoreStatus& status) {
    switch (status.outcome) {
      case StoreOutcome::kFull:
        log::Line("Upload refused: " + status.detail);
        co_return co_await Respond(parser, TextHead(507, kStorageFull.size()), kStorageFull);
      case StoreOutcome::kUnavailable:
        log::Folded("Store unavailable: " + status.detail);
        co_return co_await Respond(parser, TextHead(503, kUnavailable.size()), kUnavailable);
      default:
        log::Line("Disk write error: " + status.detail);
        co_return co_await Respond(parser, TextHead(500, kStorageError.size()), kStorageError);
    }
  }

  awaitable<After> RejectUpload() {
    log::Line("Upload rejected: too large");
    ReplyHead head = TextHead(413, kFileTooLarge.size());
    head.close = true;
    co_await Send(head, kFileTooLarge);
    co_return After::kLinger;
  }

  awaitable<After> handleDownload(RequestParser& parser, std::string_view encoded_id) {
    if (!PercentDecode(encoded_id, &id_)) co_return co_await Refuse(400, kBadRequest);
    auto taken = co_await store_.Take(id_, &body_);
    switch (taken.outcome) {
      case StoreOutcome::kOk:
        break;
      case StoreOutcome::kMissing:
        co_return co_await Respond(parser, TextHead(404, kItemMissing.size()), kItemMissing);
      case StoreOutcome::kUnavailable:
        log::Folded("Store unavailable: " + taken.detail);
        co_return co_await Respond(parser, TextHead(503, kUnavailable.size()), kUnavailable);
      default:
        if (!taken.detail.empty()) log::Line("Read error: " + taken.detail);
        co_return co_await Respond(parser, TextHead(500, kReadError.size()), kReadError);
    }
    log::Line("Item retrieved and burned: " + id_);
    co_return co_await Respond(parser, TextHead(200, taken.value.size), body_,
                               taken.value.rest.get());
  }

  awaitable<After> ServePage(RequestParser& parser, const PageFile& file) {
    if (head_.method != "GET" && !IsHeadRequest()) {
      co_return co_await Respond(parser, TextHead(405, kMethodNotAllowed.size()),
                                 kMethodNotAllowed);
    }
    ReplyHead head = TextHead(200, file.body.size());
    head.type = ContentType::kNone;
    page_headers_.assign("Content-Type: ").append(file.content_type).append("\r\n");
    page_headers_.append(kPageHeaders);
    head.extra = page_headers_;
    co_return co_await Respond(parser, head, file.body);
  }

  awaitable<After> Redirect(RequestParser& parser, const std::string& location) {
    ReplyHead head;
    head.status = 301;
    head.type = ContentType::kNone;
    head.nosniff = false;
    head.location = location;
    std::string body;
    if (head_.method == "GET" || head_.method == "HEAD") {
      head.type = ContentType::kHtml;
      body = RedirectBody(location);
      head.content_length = body.size();
    }
    co_return co_await Respond(parser, head, body);
  }

  static ReplyHead TextHead(int status, uint64_t content_length) {
    ReplyHead head;
    head.status = status;
    head.content_length = content_length;
    return head;
  }

  static void LogStored(const std::string& id, uint64_t size) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, size).ptr;
    std::string line = "Stored new item: ";
    line.append(id).append(" (").append(digits, end).append(" bytes)");
    log::Line(line);
  }

  // Answers a request whose head was read: first the rest of its body is dropped (or the
  // connection is given up), then the reply goes out, then the remainder of the item.
  awaitable<After> Respond(RequestParser& parser, ReplyHead head, std::string_view body,
                           ItemRemainder* rest = nullptr) {
    Drained drained_body = co_await DrainBody(parser);
    if (drained_body == Drained::kOverflow) co_return co_await Refuse(400, kBadRequest);
    bool drained = drained_body == Drained::kWhole;
    bool keep = drained && parser.keep_alive() && !Stopping();
    head.version = head_.version;
    head.close = !keep;
    After after = keep ? After::kKeepAlive : drained ? After::kClose : After::kLinger;
    if (IsHeadRequest()) body = {};
    if (!co_await Send(head, body)) co_return After::kClose;
    if (rest != nullptr && !IsHeadRequest() && !co_await Stream(*rest)) co_return After::kClose;
    co_return after;
  }

  // Reads and drops an unread request body of up to kDrainLimit bytes. Left when the body
  // is larger, or was never asked for ("Expect: 100-continue" unanswered), or the
  // connection failed: then the connection must close after the reply.
  awaitable<Drained> DrainBody(RequestParser& parser) {
    if (parser.is_done()) co_return Drained::kWhole;
    if (ExpectsContinue()) co_return Drained::kLeft;
    if (boost::optional<uint64_t> length = parser.content_length();
        length && *length > kDrainLimit) {
      co_return Drained::kLeft;
    }
    parser.body_limit(kDrainLimit);
    beast::error_code ec = co_await ReadBody(parser);
    if (ec == http::error::buffer_overflow) co_return Drained::kOverflow;
    co_return ec ? Drained::kLeft : Drained::kWhole;
  }

  // Reads the rest of the request body through the parser, under the minimum rate.
  awaitable<beast::error_code> ReadBody(RequestParser& parser) {
    Enter(Phase::kBody);
    beast::error_code ec;
    while (!ec && !parser.is_done()) {
      auto [read_ec, parsed] = co_await http::async_read_some(socket_, buffer_, parser, kTuple);
      ec = read_ec;
      watchdog_.Moved(parsed, Watchdog::Clock::now());
    }
    Enter(Phase::kWorking);
    co_return ec;
  }

  // Refuses a request that cannot be served (or even read) and gives up the connection.
  awaitable<After> Refuse(int status, std::string_view message) {
    ReplyHead head = TextHead(status, message.size());
    head.close = true;
    co_await Send(head, message);
    co_return After::kLinger;
  }

  awaitable<bool> Send(const ReplyHead& head, std::string_view body) {
    FormatReplyHead(head, &out_);
    std::array<asio::const_buffer, 2> buffers = {asio::buffer(out_), asio::buffer(body)};
    co_return co_await Write(buffers);
  }

  // Writes all of buffers, under the write limit and the minimum rate. False when the
  // connection failed or was cut off.
  template <typename ConstBuffers>
  awaitable<bool> Write(const ConstBuffers& buffers) {
    Enter(Phase::kWrite);
    size_t counted = 0;
    // Asked before each partial write with the total so far: the progress the watchdog sees.
    auto count_progress = [this, &counted](const beast::error_code& ec, size_t total) -> size_t {
      watchdog_.Moved(total - counted, Watchdog::Clock::now());
      counted = total;
      return ec ? 0 : kMostPerWrite;
    };
    auto [ec, n] = co_await asio::async_write(socket_, buffers, count_progress, kTuple);
    Enter(Phase::kWorking);
    co_return !ec;
  }

  // Sends the rest of a large item. A read failure now cannot become an error reply, as
  // the head is out; closing the connection tells the client the body is incomplete.
  awaitable<bool> Stream(ItemRemainder& rest) {
    body_.resize(kStreamChunk);
    for (;;) {
      Result<size_t> n = co_await rest.Read(body_.data(), body_.size());
      if (!n.ok()) {
        // The retrieval is logged already; without this its failure would not show.
        log::Line("Download cut short: " + id_ + ": " + n.error());
        co_return false;
      }
      if (*n == 0) co_return true;
      if (!co_await Write(asio::buffer(body_.data(), *n))) co_return false;
    }
  }

  awaitable<void> Close(After after) {
    beast::error_code ignored;
    if (after == After::kLinger && socket_.is_open()) {  // not when cut off
      socket_.shutdown(tcp::socket::shutdown_send, ignored);
      linger_.expires_after(kLingerTime);
      co_await linger_.async_wait(kTuple);
    }
    socket_.close(ignored);
  }

  void TrimBuffers() {
    if (body_.capacity() > kKeptCapacity) std::string().swap(body_);
    if (head_.target.capacity() > kKeptCapacity) std::string().swap(head_.target);
    if (head_.method.capacity() > kKeptCapacity) std::string().swap(head_.method);
    if (buffer_.capacity() > 2 * kKeptCapacity && buffer_.size() < kKeptCapacity) {
      buffer_.shrink_to_fit();
    }
  }

  tcp::socket socket_;
  const Config& settings_;
  ItemStore& store_;
  SessionSet& set_;
  asio::steady_timer linger_;
  asio::steady_timer watch_timer_;  // wakes Watch
  Watchdog watchdog_;
  std::list<Session*>::iterator place_;  // in set_.open_
  // In AwaitRequest's wait, or not yet begun serving: a stop closes it without a word.
  bool idle_ = true;
  bool in_request_while_stopping_ = false;
  bool cut_ = false;
  // Bytes read but not yet parsed, kept between requests.
  beast::flat_buffer buffer_{kReadBufferLimit};
  RequestHead head_;
  std::string out_;           // the reply head
  std::string body_;          // the item's first bytes, then chunks of the rest
  std::string id_;            // the decoded item ID
  std::string page_headers_;  // the header lines of a reply of the browser page
};

void SessionSet::CloseIdle() {
  for (Session* session : open_) {
    if (session->idle_) {
      beast::error_code ignored;
      session->socket_.cancel(ignored);  // it wakes, sees the stop and closes
    } else if (session->socket_.is_open()) {
      // A connection already closed is only winding down its tasks, in no request.
      session->in_request_while_stopping_ = true;
    }
  }
}

void SessionSet::CutOff() {
  for (Session* session : open_) {
    beast::error_code ignored;
    session->cut_ = true;
    session->socket_.close(ignored);  // every wait on it ends with an error
    session->linger_.cancel();
  }
}

awaitable<void> ServeSession(tcp::socket socket, const Config& settings, ItemStore& store,
                             SessionSet& set) {
  Session session(std::move(socket), settings, store, set);
  co_await session.Run();
}

}  // namespace tavrin::server
