// A stand-in relay on a loopback port that answers with scripted raw bytes, for what a real
// relay never does: redirects, bodies that break off, content coding. Each connection carries
// one request: it is read whole and recorded, the scripted bytes are sent as they are, and
// the connection is closed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/raw_http.h"

namespace tavrin::testing {

struct RecordedRequest : HttpMessage {
  std::string method;
  std::string target;
};

class FakeRelay {
 public:
  // Given a request and its number (from 0), the raw bytes to answer with.
  using Script = std::function<std::string(const RecordedRequest&, int)>;

  explicit FakeRelay(Script script);
  // Answers every request with the same bytes.
  explicit FakeRelay(std::string reply);
  ~FakeRelay();
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  // Sends each reply in pieces of `piece` bytes with `gap` between them: a slow relay.
  // Call before the first request.
  void Pace(size_t piece, std::chrono::milliseconds gap) {
    piece_ = piece;
    gap_ = gap;
  }
  // The same for the body alone: the head goes out at once, then the body trickles.
  void Trickle(size_t piece, std::chrono::milliseconds gap) {
    Pace(piece, gap);
    pace_body_only_ = true;
  }
  // Keeps each connection open, silent, for up to `hold` after its reply (or until the
  // client closes it): a relay that stalls. Call before the first request.
  void HoldOpen(std::chrono::milliseconds hold) { hold_ = hold; }

  uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The requests answered so far, in order.
  std::vector<RecordedRequest> requests() const;

 private:
  void Serve();
  void Answer(int connection);

  void SendReply(int connection, std::string_view bytes);

  Script script_;
  size_t piece_ = 0;  // 0: the whole reply at once
  bool pace_body_only_ = false;
  std::chrono::milliseconds gap_{0};
  std::chrono::milliseconds hold_{0};
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

// A complete reply: status line, the given header lines, Content-Length unless a header line
// already frames the body, and the body.
std::string RawReply(std::string_view status_line, std::string_view body = {},
                     const std::vector<std::string>& headers = {});

// A 200 reply with this body (and headers), as a relay answers.
std::string OkReply(std::string_view body, const std::vector<std::string>& headers = {});

// The item ID a fake relay hands out for an upload.
inline constexpr std::string_view kFakeItemId = "5f0c8a52-3d1e-4b7a-9c61-0e2f4d6b8a13";

// The bytes gzip-coded (RFC 1952), as a server would send them with Content-Encoding: gzip.
std::string Gzip(std::string_view bytes);

// `count` bytes of "0", gzip-coded with real compression: a few bits per 258 bytes, so that
// 64 MiB of decoded text cost about 400 KiB on the wire (a gzip bomb).
std::string GzipZeros(size_t count);

}  // namespace tavrin::testing
