// The client's HTTP/1.1 transport: one connection-reusing client per process, redirects
// followed by its own rules, and failures worded the way the user sees them.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/byte_source.h"
#include "client/cancellation.h"
#include "client/proxy.h"
#include "client/reply_head.h"
#include "common/status.h"

namespace tavrin::client {

// Receives the final reply of a request; replies to redirects that are followed never reach it.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  // The reply's head has arrived. Returns whether to take its body: when false the transfer
  // stops here, and whatever happens to the rest of the reply no longer matters.
  virtual bool Begin(const ReplyHead& head) = 0;
  // The next piece of the body, content coding removed. Only valid during the call. A
  // failure stops the transfer, and the request fails with its message.
  virtual Status Take(std::string_view piece) = 0;
};

struct HttpOptions {
  // Giving up on setting up a connection: name lookup and TCP connection together, then the
  // TLS handshake (https) counted from the moment TCP is connected.
  std::chrono::milliseconds connect_limit{30000};
  std::chrono::milliseconds tls_handshake_limit{10000};
  // Once connected there is no overall limit, so a slow transfer of a large item is never
  // cut; but one during which no byte moves either way for this long has stalled and ends.
  std::chrono::milliseconds stall_limit{60000};
  // Nor may it move fewer than min_rate_bytes (either way) in any min_rate_window: a relay
  // that trickles a byte now and then would otherwise hold the run for days.
  uint64_t min_rate_bytes = 1024;
  std::chrono::milliseconds min_rate_window{60000};
  // Asked on every progress call; a request it cancels fails with "interrupted". Null for
  // none. It must outlive the client.
  const Cancellation* cancel = nullptr;
  // Header lines ("Name: value") sent with each request that carries a body.
  std::vector<std::string> body_headers;
  EnvLookup env = [](const char* name) -> const char* { return std::getenv(name); };
};

// Speaks plain HTTP/1.1 (no HTTP/2), asks for gzip and decodes it, verifies TLS against the
// system's trusted certificates and takes proxies from the environment (never for the local
// machine). Redirects: a 301, 302 or 303 is re-issued as a GET without a body; a 307 or 308
// is followed only when the first request had no body (a streamed body cannot be sent
// twice), otherwise it is the reply; the tenth redirect in a row ends the request with
// "stopped after 10 redirects", and a redirect from https to http is refused, so that what
// the URL carries never crosses the network in the clear. No exception thrown by a sink or
// body escapes through libcurl: the request fails instead. Used from one thread at a time.
class HttpClient {
 public:
  explicit HttpClient(HttpOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Posts `body`, read until it reports its end and sent with chunked transfer coding, with
  // the given Content-Type. Returns the final reply's head once the sink has had what it
  // asked for, or the failure as the user sees it: `Post "<url>": <why>`, or `parse "<url>":
  // <why>` when `url` is no URL at all. A reply whose head arrived but whose accepted body
  // broke off is a failure too. `body` and `sink` are used only during the call.
  Result<ReplyHead> Post(std::string_view url, std::string_view content_type, ByteSource* body,
                         ReplySink* sink);

  // The same for a GET without a body; failures read `Get "<url>": <why>`.
  Result<ReplyHead> Get(std::string_view url, ReplySink* sink);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::client
