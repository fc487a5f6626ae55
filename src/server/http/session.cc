#include "server/http/session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "common/as_tuple.h"
#include "server/http/connection_buffers.h"
#include "server/http/reply.h"
#include "server/http/request_parser.h"
#include "server/http/timed_socket.h"

namespace tavrin::server::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using asio::awaitable;
using asio::ip::tcp;

// A body the handler did not read is read and dropped up to this much to keep the
// connection; beyond it the connection is closed instead.
constexpr uint64_t kDrainLimit = 256 * 1024;
// Request strings grown past this by one large request are given back before the next.
constexpr size_t kKeptCapacity = 64 * 1024;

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
      : io_(std::move(socket), limits),
        handler_(handler),
        set_(set),
        watch_timer_(io_.socket().get_executor()),
        buffers_(set_.budget_),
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

  std::optional<uint64_t> announced_length() const override { return parser_->announced_length(); }

  // Reads until the piece is full or the body ends. The minimum rate holds while the body
  // is read, not while the handler works on a piece.
  awaitable<BodyRead> ReadBodyPiece(uint64_t limit, std::string* piece) override {
    piece->clear();
    if (!body_started_) {
      body_started_ = true;
      parser_->body_limit(limit);
      if (!parser_->is_done() && ExpectsContinue() &&
          !co_await io_.Write(asio::buffer(kContinueReply))) {
        co_return BodyRead::kGone;
      }
    }
    if (parser_->is_done()) co_return BodyRead::kEnd;
    const size_t capacity = buffers_.PieceSize(announced_length());
    parser_->CollectBodyIn(piece, capacity);
    if (capacity > kBufferAllowance) buffers_.GrowReadForBody();
    Enter(Phase::kBody);
    beast::error_code ec;
    while (!ec && !parser_->is_done() && piece->size() < capacity) {
      ec = co_await io_.ReadSome(*parser_, buffers_);
    }
    Enter(Phase::kWorking);
    parser_->CollectBodyIn(nullptr, 0);  // whatever follows is drained, not kept
    if (ec) co_return WhyBodyEnded(ec);
    co_return piece->empty() ? BodyRead::kEnd : BodyRead::kPiece;
  }

  // A client waiting for "100 Continue" has sent no body yet. A body within the allowance
  // fits the first piece whatever the budget holds (PieceSize).
  bool BodyAtHand() const override {
    std::optional<uint64_t> length = announced_length();
    return !body_started_ && length && *length <= kBufferAllowance && !ExpectsContinue() &&
           buffers_.read().size() >= *length;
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
      if (buffers_.read().size() == 0 && !co_await AwaitRequest()) {
        co_await Close(After::kClose);
        co_return;
      }
      if (Stopping()) in_request_while_stopping_ = true;
      if (!buffers_.TakeAllowances()) {
        co_await Close(co_await Refuse(Fault::kNoBuffers));
        co_return;
      }
      RequestParser parser(&head_);
      parser.header_limit(kHeaderLimit);
      parser.body_limit(boost::none);  // the handler sets its own limit once it is known
      Enter(Phase::kHead);
      beast::error_code ec = co_await io_.ReadHead(parser, buffers_);
      Enter(Phase::kWorking);
      buffers_.ShrinkRead();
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
        after = buffers_.read().size() > 0 || io_.BytesWaiting() ? After::kLinger : After::kClose;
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
      Watchdog& watchdog = io_.watchdog();
      watch_timer_.expires_at(watchdog.WakeAt(Watchdog::Clock::now()));
      auto [ec] = co_await watch_timer_.async_wait(kTuple);
      if ((co_await asio::this_coro::cancellation_state).cancelled() !=
          asio::cancellation_type::none) {
        co_return;
      }
      if (ec) continue;
      if (watchdog.Expired(Watchdog::Clock::now())) {
        if (watchdog.phase() != Phase::kIdle) {
          timed_out_ = true;
          handler_.TimedOut();
        }
        beast::error_code ignored;
        io_.socket().close(ignored);  // every wait on it ends with an error
        Enter(Phase::kWorking);
      } else if (watchdog.phase() == Phase::kIdle) {
        ReleaseBuffers();  // see AwaitRequest
      }
    }
  }

  void Enter(Phase phase) { io_.Enter(phase); }

  bool Stopping() const { return set_.stopping_.load(std::memory_order_acquire); }

  // Waits for the first bytes of the next request. False when the connection should close
  // instead: the server is stopping and no new request has begun. The wait is what marks a
  // connection idle, so that a stop can close it without cutting a request short.
  //
  // A keep-alive client's next request mostly follows within a round trip, so the buffers
  // are kept through the wait rather than freed as it begins (which cost an allocation of
  // the allowance and its free on every request). They are given back when the watchdog
  // first looks while the connection still waits, within the shortest time limit (it
  // wakes that often anyway, so this needs no timer of its own), or at once while the
  // budget is short, so that idle connections never hold the room a request needs.
  awaitable<bool> AwaitRequest() {
    if (!Stopping()) {
      if (buffers_.BudgetShort()) ReleaseBuffers();
      idle_ = true;
      Enter(Phase::kIdle);
      auto [ec] = co_await io_.socket().async_wait(tcp::socket::wait_read, kTuple);
      Enter(Phase::kWorking);
      idle_ = false;
      if (ec && ec != asio::error::operation_aborted) co_return false;
    }
    // Bytes that arrived just as the stop began are a request the client already sent.
    co_return !Stopping() || io_.BytesWaiting();
  }

  // Only while no request is being read or served.
  void ReleaseBuffers() {
    if (!buffers_.held()) return;
    buffers_.Release();
    handler_.ReleaseBuffers();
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
    if (std::optional<uint64_t> length = parser.announced_length();
        length && *length > kDrainLimit) {
      co_return Drained::kLeft;
    }
    parser.body_limit(kDrainLimit);
    Enter(Phase::kBody);
    beast::error_code ec;
    while (!ec && !parser.is_done()) ec = co_await io_.ReadSome(parser, buffers_);
    Enter(Phase::kWorking);
    if (ec == bhttp::error::buffer_overflow) co_return Drained::kOverflow;
    co_return ec ? Drained::kLeft : Drained::kWhole;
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
    buffers_.DropRead();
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
    co_return co_await io_.Write(asio::buffer(out_), asio::buffer(body));
  }

  // Sends the rest of a streamed body. A read failure now cannot become an error reply, as
  // the head is out; closing the connection tells the client the body is incomplete.
  awaitable<bool> StreamRest(BodySource& rest) {
    std::string& chunk = buffers_.chunk();
    chunk.resize(buffers_.PieceSize());
    for (;;) {
      Result<size_t> n = co_await rest.Read(chunk.data(), chunk.size());
      if (!n.ok()) co_return false;
      if (*n == 0) co_return true;
      if (!co_await io_.Write(asio::buffer(chunk.data(), *n))) co_return false;
    }
  }

  awaitable<void> Close(After after) { co_await io_.Close(after == After::kLinger); }

  void TrimBuffers() {
    if (head_.target.capacity() > kKeptCapacity) std::string().swap(head_.target);
    if (head_.method.capacity() > kKeptCapacity) std::string().swap(head_.method);
    buffers_.Trim();
  }

  TimedSocket io_;
  Handler& handler_;
  SessionSet& set_;
  asio::steady_timer watch_timer_;  // wakes Watch
  ConnectionBuffers buffers_;
  std::list<Session*>::iterator place_;  // in set_.open_
  // In AwaitRequest's wait, or not yet begun serving: a stop closes it without a word.
  bool idle_ = true;
  bool in_request_while_stopping_ = false;
  bool cut_ = false;
  bool timed_out_ = false;  // a time limit cut the connection off in a request
  RequestHead head_;
  // The request being served, while the handler runs.
  RequestParser* parser_ = nullptr;
  bool body_started_ = false;    // the handler has asked for the body
  After after_ = After::kClose;  // what the handler's reply leaves of the connection
  std::string out_;              // the reply head
};

void SessionSet::CloseIdle() {
  for (Session* session : open_) {
    if (session->idle_) {
      beast::error_code ignored;
      session->io_.socket().cancel(ignored);  // it wakes, sees the stop and closes
    } else if (session->io_.socket().is_open()) {
      // A connection already closed is only winding down its tasks, in no request.
      session->in_request_while_stopping_ = true;
    }
  }
}

void SessionSet::CutOff() {
  for (Session* session : open_) {
    beast::error_code ignored;
    session->cut_ = true;
    session->io_.socket().close(ignored);  // every wait on it ends with an error
    session->io_.CancelLinger();
  }
}

awaitable<void> ServeSession(tcp::socket socket, const TimeLimits& limits, Handler& handler,
                             SessionSet& set) {
  Session session(std::move(socket), limits, handler, set);
  co_await session.Run();
}

}  // namespace tavrin::server::http
