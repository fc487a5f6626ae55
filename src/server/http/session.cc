#include "server/http/session.h"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "common/as_tuple.h"
#include "server/http/reply.h"
#include "server/http/request_parser.h"

namespace tavrin::server::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using asio::awaitable;
using asio::ip::tcp;

constexpr uint32_t kHeaderLimit = (1u << 20) + 4096;
// The most a connection buffers of what it read: a head at its limit and one read past
// it. Whatever the parser cannot consume within this (a chunk line or trailer without
// end) fails the request instead of growing the buffer. Past kBufferAllowance the buffer
// grows only with room in the budget.
constexpr size_t kReadBufferLimit = kHeaderLimit + 64 * 1024;
// What the read buffer asks of the budget while a body streams in, so that a read takes
// as much as the socket holds; without room, the body is read in smaller steps.
constexpr size_t kBodyReadBuffer = 128 * 1024;
// A body the handler did not read is read and dropped up to this much to keep the
// connection; beyond it the connection is closed instead.
constexpr uint64_t kDrainLimit = 256 * 1024;
// After a reply that leaves request bytes unread, the peer gets this long to read the
// reply before the close (which would reset the connection and could lose the reply).
constexpr std::chrono::milliseconds kLingerTime(500);
// Buffers grown past this by one large request are given back before the next.
constexpr size_t kKeptCapacity = 64 * 1024;
// The most one write hands the socket, as asio::transfer_all does.
constexpr size_t kMostPerWrite = 64 * 1024;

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
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

}  // namespace

class Session final : public Exchange {
 public:
  Session(tcp::socket socket, const TimeLimits& limits, Handler& handler, SessionSet& set)
      : socket_(std::move(socket)),
        handler_(handler),
        set_(set),
        linger_(socket_.get_executor()),
        watch_timer_(socket_.get_executor()),
        watchdog_(limits),
        read_share_(set_.budget_),
        piece_share_(set_.budget_),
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

  const RequestHead& head() const override { return head_; }

  std::optional<uint64_t> announced_length() const override {
    if (boost::optional<uint64_t> length = parser_->content_length()) return *length;
    return std::nullopt;
  }

  // Reads until the piece is full or the body ends. The minimum rate holds while the body
  // is read, not while the handler works on a piece.
  awaitable<BodyRead> ReadBodyPiece(uint64_t limit, std::string* piece) override {
    piece->clear();
    if (!body_started_) {
      body_started_ = true;
      parser_->body_limit(limit);
      if (!parser_->is_done() && ExpectsContinue() &&
          !co_await Write(asio::buffer(kContinueReply))) {
        co_return BodyRead::kGone;
      }
    }
    if (parser_->is_done()) co_return BodyRead::kEnd;
    const size_t capacity = PieceSize(announced_length());
    parser_->CollectBodyIn(piece, capacity);
    if (capacity > kBufferAllowance) (void)GrowReadBuffer(kBodyReadBuffer);
    Enter(Phase::kBody);
    beast::error_code ec;
    while (!ec && !parser_->is_done() && piece->size() < capacity) {
      ec = co_await ReadSome();
    }
    Enter(Phase::kWorking);
    parser_->CollectBodyIn(nullptr, 0);  // whatever follows is drained, not kept
    if (ec) co_return WhyBodyEnded(ec);
    co_return piece->empty() ? BodyRead::kEnd : BodyRead::kPiece;
  }

  // A client waiting for "100 Continue" has sent no body yet. A body within the allowance
  // fits the first piece whatever the budget holds (PieceSize).
  bool BodyAtHand() const override {
    boost::optional<uint64_t> length = parser_->content_length();
    return !body_started_ && length && *length <= kBufferAllowance && !ExpectsContinue() &&
           buffer_.size() >= *length;
  }

  awaitable<void> Respond(ReplyHead head, std::string_view body) override {
    after_ = co_await Answer(head, body, nullptr);
  }

  awaitable<void> Stream(ReplyHead head, std::string_view first, BodySource& rest) override {
    after_ = co_await Answer(head, first, &rest);
  }

  awaitable<void> RespondAndClose(ReplyHead head, std::string_view body) override {
    head.close = true;
    co_await Send(head, body);
    after_ = After::kLinger;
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
      parser.body_limit(boost::none);  // the handler sets its own limit once it is known
      // Each read takes up to the allowance, so that a small upload's head and body come in
      // one read (it read 512 bytes at a time before); given back while the connection idles.
      buffer_.reserve(kBufferAllowance);
      Enter(Phase::kHead);
      beast::error_code ec = co_await ReadHead(parser);
      Enter(Phase::kWorking);
      ReleaseReadBuffer();
      After after;
      if (!ec) {
        after = co_await Serve(parser);
      } else if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
        after = co_await Refuse(Fault::kHeadTooLarge);
      } else if (parser.target_too_long()) {
        after = co_await Refuse(Fault::kTargetTooLong);
      } else if (IsParseError(ec)) {
        after = co_await Refuse(Fault::kMalformed);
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

  // Has the handler answer a request whose head was read. A request it leaves unanswered
  // closes the connection.
  awaitable<After> Serve(RequestParser& parser) {
    if (head_.version >= 11 && head_.host_fields != 1) co_return co_await Refuse(Fault::kMalformed);
    parser_ = &parser;
    body_started_ = false;
    after_ = After::kClose;
    co_await handler_.Serve(*this);
    parser_ = nullptr;
    co_return after_;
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
        if (watchdog_.phase() != Phase::kIdle) {
          timed_out_ = true;
          handler_.TimedOut();
        }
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
  // instead: the server is stopping and no new request has begun. The wait is what marks a
  // connection idle, so that a stop can close it without cutting a request short.
  awaitable<bool> AwaitRequest() {
    if (!Stopping()) {
      buffer_.shrink_to_fit();  // holds nothing between requests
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

  // Answers a request whose head was read: first the rest of its body is dropped (or the
  // connection is given up), then the reply goes out, then the rest of the body.
  awaitable<After> Answer(ReplyHead head, std::string_view body, BodySource* rest) {
    Drained drained_body = co_await DrainBody();
    if (drained_body == Drained::kOverflow) co_return co_await Refuse(Fault::kMalformed);
    bool drained = drained_body == Drained::kWhole;
    bool keep = drained && parser_->keep_alive() && !Stopping();
    head.version = head_.version;
    head.close = !keep;
    After after = keep ? After::kKeepAlive : drained ? After::kClose : After::kLinger;
    if (IsHeadRequest()) body = {};
    if (!co_await Send(head, body)) co_return After::kClose;
    if (rest != nullptr && !IsHeadRequest() && !co_await StreamRest(*rest)) {
      co_return After::kClose;
    }
    co_return after;
  }

  // Reads and drops an unread request body of up to kDrainLimit bytes. Left when the body
  // is larger, or was never asked for ("Expect: 100-continue" unanswered), or the
  // connection failed: then the connection must close after the reply.
  awaitable<Drained> DrainBody() {
    RequestParser& parser = *parser_;
    if (parser.is_done()) co_return Drained::kWhole;
    if (ExpectsContinue()) co_return Drained::kLeft;
    if (boost::optional<uint64_t> length = parser.content_length();
        length && *length > kDrainLimit) {
      co_return Drained::kLeft;
    }
    parser.body_limit(kDrainLimit);
    Enter(Phase::kBody);
    beast::error_code ec;
    while (!ec && !parser.is_done()) ec = co_await ReadSome();
    Enter(Phase::kWorking);
    if (ec == bhttp::error::buffer_overflow) co_return Drained::kOverflow;
    co_return ec ? Drained::kLeft : Drained::kWhole;
  }

  // Reads a request head, the read buffer growing past its allowance as the budget allows.
  awaitable<beast::error_code> ReadHead(RequestParser& parser) {
    for (;;) {
      auto [ec, unused] = co_await bhttp::async_read_header(socket_, buffer_, parser, kTuple);
      if (ec == bhttp::error::buffer_overflow &&
          parser.StartLineTooLong(
              {static_cast<const char*>(buffer_.data().data()), buffer_.size()})) {
        co_return bhttp::error::bad_target;
      }
      if (ec != bhttp::error::buffer_overflow || !GrowReadBuffer()) co_return ec;
    }
  }

  // Reads more of the request body through the parser, counting it for the minimum rate.
  awaitable<beast::error_code> ReadSome() {
    for (;;) {
      auto [ec, parsed] = co_await bhttp::async_read_some(socket_, buffer_, *parser_, kTuple);
      watchdog_.Moved(parsed, Watchdog::Clock::now());
      if (ec != bhttp::error::buffer_overflow || !GrowReadBuffer()) co_return ec;
    }
  }

  // Lets the read buffer hold `bytes`, by default twice what it may hold now, up to
  // kReadBufferLimit. False when it may not grow: at the limit, or the budget is short.
  bool GrowReadBuffer(size_t bytes = 0) {
    const size_t now = buffer_.max_size();
    bytes = std::min(kReadBufferLimit, bytes == 0 ? 2 * now : bytes);
    if (bytes <= now || !read_share_.Grow(bytes)) return false;
    buffer_.max_size(bytes);
    return true;
  }

  // Gives back what the read buffer took of the budget, once what it holds fits the
  // allowance: as a head ends, and after each request.
  void ReleaseReadBuffer() {
    if (read_share_.limit() == kBufferAllowance || buffer_.size() > kBufferAllowance) return;
    if (buffer_.capacity() > kBufferAllowance) buffer_.shrink_to_fit();
    buffer_.max_size(kBufferAllowance);
    read_share_.Shrink();
  }

  // The bytes of the next body piece, in either direction: the full piece while the
  // budget has room for it, else the allowance (which a small upload needs no more than).
  size_t PieceSize(std::optional<uint64_t> length = std::nullopt) {
    if (length && *length <= kBufferAllowance) return kBufferAllowance;
    return piece_share_.Grow(kBodyPieceSize) ? kBodyPieceSize : kBufferAllowance;
  }

  // Why reading a request body failed with ec.
  BodyRead WhyBodyEnded(const beast::error_code& ec) const {
    if (ec == bhttp::error::buffer_overflow) return BodyRead::kMalformed;
    if (ec == bhttp::error::body_limit) return BodyRead::kTooLarge;
    if (cut_) return BodyRead::kStopped;
    if (timed_out_) return BodyRead::kTimedOut;
    if (IsParseError(ec)) return BodyRead::kGarbled;
    return BodyRead::kBrokenOff;
  }

  // Refuses a request that cannot be served (or even read) and gives up the connection.
  awaitable<After> Refuse(Fault fault) {
    TextReply reply = handler_.Refusal(fault);
    ReplyHead head;
    head.status = reply.status;
    head.content_length = reply.body.size();
    head.close = true;
    co_await Send(head, reply.body);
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

  // Sends the rest of a streamed body. A read failure now cannot become an error reply, as
  // the head is out; closing the connection tells the client the body is incomplete.
  awaitable<bool> StreamRest(BodySource& rest) {
    chunk_.resize(PieceSize());
    for (;;) {
      Result<size_t> n = co_await rest.Read(chunk_.data(), chunk_.size());
      if (!n.ok()) co_return false;
      if (*n == 0) co_return true;
      if (!co_await Write(asio::buffer(chunk_.data(), *n))) co_return false;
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
    if (chunk_.capacity() > kKeptCapacity) std::string().swap(chunk_);
    if (head_.target.capacity() > kKeptCapacity) std::string().swap(head_.target);
    if (head_.method.capacity() > kKeptCapacity) std::string().swap(head_.method);
    // The handler gives back its piece as it ends (a piece of the allowance it may keep).
    piece_share_.Shrink();
    ReleaseReadBuffer();
  }

  tcp::socket socket_;
  Handler& handler_;
  SessionSet& set_;
  asio::steady_timer linger_;
  asio::steady_timer watch_timer_;  // wakes Watch
  Watchdog watchdog_;
  BufferShare read_share_;               // what buffer_ may hold
  BufferShare piece_share_;              // what a body piece (chunk_, or the handler's) may hold
  std::list<Session*>::iterator place_;  // in set_.open_
  // In AwaitRequest's wait, or not yet begun serving: a stop closes it without a word.
  bool idle_ = true;
  bool in_request_while_stopping_ = false;
  bool cut_ = false;
  bool timed_out_ = false;  // a time limit cut the connection off in a request
  // Bytes read but not yet parsed, kept between requests.
  beast::flat_buffer buffer_{kBufferAllowance};
  RequestHead head_;
  // The request being served, while the handler runs.
  RequestParser* parser_ = nullptr;
  bool body_started_ = false;    // the handler has asked for the body
  After after_ = After::kClose;  // what the handler's reply leaves of the connection
  std::string out_;              // the reply head
  std::string chunk_;            // a piece of a streamed reply body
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

awaitable<void> ServeSession(tcp::socket socket, const TimeLimits& limits, Handler& handler,
                             SessionSet& set) {
  Session session(std::move(socket), limits, handler, set);
  co_await session.Run();
}

}  // namespace tavrin::server::http
