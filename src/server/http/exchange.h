// What a handler sees of one request and its reply, and what the session asks of a
// handler. The session owns the connection (reading, the time limits, draining what a
// handler leaves unread, keep-alive and the stop); a handler decides what a request means
// and answers it through an Exchange, never a socket, so a test can hand it a fake one.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"
#include "server/http/reply.h"
#include "server/http/request_parser.h"

namespace tavrin::server::http {

// Where the rest of a streamed reply body comes from.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Reads up to capacity of the next bytes into buffer, which stays alive until the await
  // completes; 0 at the end, and never before it.
  virtual boost::asio::awaitable<Result<size_t>> Read(char* buffer, size_t capacity) = 0;
};

// The most one body piece holds.
inline constexpr size_t kBodyPieceSize = 256 * 1024;

// How reading the next piece of a request body ended.
enum class BodyRead {
  kPiece,      // the piece holds the next bytes: kBodyPieceSize, or fewer at the body's end
               // or while the buffer budget is short
  kEnd,        // the body has ended; the piece is empty
  kTooLarge,   // over the limit
  kGarbled,    // chunked framing that does not parse
  kBrokenOff,  // the client closed or reset the connection before the body's end
  kTimedOut,   // a time limit cut the connection off
  kStopped,    // the end of an orderly stop cut the connection off
  kMalformed,  // framing that would not fit the read buffer: a bad request
  kGone,       // the connection failed before the body was asked for: no reply can go out
};

// One request and its reply. A handler answers with exactly one of Respond, Stream and
// RespondAndClose; a request it leaves unanswered closes the connection without a word.
class Exchange {
 public:
  virtual ~Exchange() = default;

  virtual const RequestHead& head() const = 0;
  // The body length the head announced (Content-Length), if it did.
  virtual std::optional<uint64_t> announced_length() const = 0;

  // Reads the next piece of the request body into *piece, replacing what it held. The first
  // call sets the limit on the body's whole length (later calls keep it) and lets a client
  // that waits on "Expect: 100-continue" send the body. *piece must outlive the await.
  virtual boost::asio::awaitable<BodyRead> ReadBodyPiece(uint64_t limit, std::string* piece) = 0;

  // Whether the whole request body, of an announced length, has come with the head and
  // fits the first piece: then the first ReadBodyPiece returns all of it (or kEnd when it
  // is empty) without waiting on the client or sending it anything. Asked before the body
  // is.
  virtual bool BodyAtHand() const { return false; }

  // Drops what is left of the request body, then sends the reply: head (whose version and
  // Connection header are decided here) and body. A HEAD request gets the head alone.
  virtual boost::asio::awaitable<void> Respond(ReplyHead head, std::string_view body) = 0;
  // As Respond, with the body made of first and then all that rest reads.
  virtual boost::asio::awaitable<void> Stream(ReplyHead head, std::string_view first,
                                              BodySource& rest) = 0;
  // Sends head, with "Connection: close", and body at once, leaving whatever of the
  // request is unread; the connection closes after it.
  virtual boost::asio::awaitable<void> RespondAndClose(ReplyHead head, std::string_view body) = 0;
};

// Why the session refuses a request on its own, before or while a handler serves it.
enum class Fault {
  kMalformed,      // a request that is not HTTP/1.1 as the relay reads it
  kHeadTooLarge,   // a head over the size limit, or over what the buffer budget has room for
  kTargetTooLong,  // a request target over kTargetLimit
  kNoBuffers,      // the buffer budget has not the room even for a request's allowances
};

// A plain-text reply.
struct TextReply {
  int status = 0;
  std::string_view body;
};

// Serves the requests of one connection, one after another.
class Handler {
 public:
  virtual ~Handler() = default;
  // Answers one request, whose head has been read, through exchange.
  virtual boost::asio::awaitable<void> Serve(Exchange& exchange) = 0;
  // The reply to a request refused for fault; the connection closes after it.
  virtual TextReply Refusal(Fault fault) const = 0;
  // A time limit cut the connection off in the middle of a request (not while it waited
  // for one).
  virtual void TimedOut() {}
  // The connection waits for its next request and has given back its buffers: the
  // handler drops those it keeps from one request to the next.
  virtual void ReleaseBuffers() {}
};

}  // namespace tavrin::server::http
