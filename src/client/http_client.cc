#include "client/http_client.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "client/request_url.h"
#include "client/transfer_rules.h"
#include "common/escaping.h"

namespace tavrin::client {
namespace {

using Clock = std::chrono::steady_clock;

// Redirect replies in a row after which a request gives up (counting the first request).
constexpr int kMaxRequests = 10;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

CURL* NewEasyHandle() {
  // libcurl wants its global set-up exactly once, before the first handle.
  static const CURLcode kGlobalInit = curl_global_init(CURL_GLOBAL_DEFAULT);
  return kGlobalInit == CURLE_OK ? curl_easy_init() : nullptr;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool KeepsMethod(int status) { return status == 307 || status == 308; }

// How long an idle connection waits before TCP asks the peer whether it is still there, and
// between asks: a relay that vanished without closing is found out while a transfer stalls.
constexpr long kKeepAliveSeconds = 30;

// libcurl's receive buffer, the most a single piece of a reply body can be.
constexpr long kReceiveBuffer = 512 * 1024;

}  // namespace

class HttpClient::Impl {
 public:
  explicit Impl(HttpOptions options);

  Result<ReplyHead> Run(std::string_view op, std::string_view url_text,
                        std::string_view content_type, ByteSource* body, ReplySink* sink);

 private:
  // What one request/reply exchange saw; lives for one curl_easy_perform.
  struct Exchange {
    Impl* client = nullptr;
    ByteSource* body = nullptr;  // null for a request without a body
    ReplySink* sink = nullptr;
    bool may_repeat = false;  // whether a 307/308 may be followed
    bool tls = false;
    ReplyHeadParser parser = {};
    bool decided = false;   // the final head was judged: follow, take or leave
    bool redirect = false;  // ...as a redirect to follow
    bool accepted = false;  // ...as the reply whose body the sink takes
    std::string abort_reason = {};
    // Set instead of abort_reason when a callback caught an exception: it needs no memory.
    const char* fault = nullptr;
    Clock::time_point started = Clock::now();
    std::optional<Clock::time_point> tcp_connected = {};
    bool ready = false;  // connected (TLS included) and about to send
    // The rules of the transfer, from the moment it is ready.
    std::optional<StallRule> stall = {};
    std::optional<MinimumRateRule> rate = {};

    void Touched() {
      if (stall) stall->Touched(Clock::now());
    }
  };

  // Runs a callback's work so that no exception ever unwinds through libcurl's C frames: a
  // throw becomes the exchange's fault and the callback returns `failed`, which stops the
  // transfer.
  template <typename Work>
  static auto Guarded(Exchange& exchange, decltype(std::declval<Work>()()) failed,
                      Work work) noexcept {
    try {
      return work();
    } catch (const std::bad_alloc&) {
      exchange.fault = "out of memory";
    } catch (...) {
      exchange.fault = "internal error while handling the reply";
    }
    return failed;
  }

  void Configure();
  void Prepare(const RequestUrl& url, std::string_view content_type, Exchange& exchange);
  bool AnyNewSocketConnected() const;
  int CheckSetUp(Exchange& exchange);
  int CheckRules(Exchange& exchange, curl_off_t moved);
  std::string Describe(CURLcode code, const Exchange& exchange) const;

  static size_t OnHeader(char* data, size_t size, size_t count, void* user);
  static size_t OnBody(char* data, size_t size, size_t count, void* user);
  static size_t OnUpload(char* buffer, size_t size, size_t count, void* user);
  static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  static int OnReady(void* user, char*, char*, int, int);
  static curl_socket_t OnOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address);
  static int OnCloseSocket(void* user, curl_socket_t socket);

  HttpOptions options_;
  // Sockets opened for the exchange under way; read to tell when TCP is connected. Declared
  // before the handle, whose cleanup closes sockets through OnCloseSocket.
  std::vector<curl_socket_t> new_sockets_;
  HeaderList headers_;
  char error_text_[CURL_ERROR_SIZE] = {};
  std::unique_ptr<CURL, EasyDeleter> handle_;
};

HttpClient::Impl::Impl(HttpOptions options)
    : options_(std::move(options)), handle_(NewEasyHandle()) {
  if (handle_) Configure();
}

void HttpClient::Impl::Configure() {
  CURL* h = handle_.get();
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text_);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  // libcurl's defaults, stated: peers are verified against the system's trusted certificates.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // The set-up limits are enforced in OnProgress, phase by phase; this is only a backstop
  // should progress calls stall.
  auto backstop = options_.connect_limit + options_.tls_handshake_limit + std::chrono::seconds(2);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(backstop.count()));
  // Large reads: a download arrives in fewer, larger pieces, each decoded and drawn once.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &Impl::OnReady);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, &Impl::OnUpload);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &Impl::OnOpenSocket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &Impl::OnCloseSocket);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, this);
}

Result<ReplyHead> HttpClient::Impl::Run(std::string_view op, std::string_view url_text,
                                        std::string_view content_type, ByteSource* body,
                                        ReplySink* sink) {
  Result<RequestUrl> url = ParseRequestUrl(url_text);
  if (!url.ok()) return Status::Error(RequestFailure("parse", url_text, url.error()));
  if (!handle_) return Status::Error(RequestFailure(op, url_text, "cannot set up libcurl"));
  std::string shown(url_text);  // the URL that failure messages name
  const bool may_repeat = body == nullptr;
  for (int requests = 1;; ++requests) {
    Status usable = CheckScheme(*url);
    if (!usable.ok()) return Status::Error(RequestFailure(op, shown, usable.message()));
    Exchange exchange{this, body, sink, may_repeat, url->scheme == "https"};
    Prepare(*url, content_type, exchange);
    CURLcode code = curl_easy_perform(handle_.get());
    const ReplyHead& head = exchange.parser.head();
    if (!exchange.redirect) {
      if (exchange.decided && (!exchange.accepted || code == CURLE_OK)) return head;
      return Status::Error(RequestFailure(op, shown, Describe(code, exchange)));
    }
    if (requests == kMaxRequests) {
      return Status::Error(RequestFailure(op, head.location, "stopped after 10 redirects"));
    }
    Result<RequestUrl> next = ResolveLocation(*url, head.location);
    if (!next.ok()) return Status::Error(RequestFailure(op, shown, next.error()));
    if (Status kept = CheckRedirect(*url, *next); !kept.ok()) {
      return Status::Error(RequestFailure(op, shown, kept.message()));
    }
    url = std::move(next);
    shown = url->text;
    if (!KeepsMethod(head.status)) body = nullptr;
  }
}

void HttpClient::Impl::Prepare(const RequestUrl& url, std::string_view content_type,
                               Exchange& exchange) {
  CURL* h = handle_.get();
  error_text_[0] = '\0';
  new_sockets_.clear();
  curl_easy_setopt(h, CURLOPT_URL, url.text.c_str());
  ProxyChoice proxy = ChooseProxy(url.scheme, url.host, options_.env);
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxy.c_str());  // "" also keeps curl off the env
  curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
  if (exchange.body != nullptr) {
    curl_slist* list = nullptr;
    for (std::string line :
         {"Content-Type: " + std::string(content_type), std::string("Transfer-Encoding: chunked"),
          std::string("Expect:")}) {  // send at once, no 100-continue wait
      list = curl_slist_append(list, line.c_str());
    }
    for (const std::string& line : options_.body_headers) {
      list = curl_slist_append(list, line.c_str());
    }
    headers_.reset(list);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers_.get());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    headers_.reset();
  }
  for (CURLoption option : {CURLOPT_HEADERDATA, CURLOPT_WRITEDATA, CURLOPT_READDATA,
                            CURLOPT_XFERINFODATA, CURLOPT_PREREQDATA}) {
    curl_easy_setopt(h, option, &exchange);
  }
}

bool HttpClient::Impl::AnyNewSocketConnected() const {
  return std::any_of(new_sockets_.begin(), new_sockets_.end(), [](curl_socket_t socket) {
    sockaddr_storage peer;
    socklen_t length = sizeof peer;
    return getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
  });
}

// libcurl's own connect timeout covers TCP and TLS together; the two phases have limits of
// their own, so they are timed here on each progress call (at least about once a second).
int HttpClient::Impl::CheckSetUp(Exchange& exchange) {
  if (exchange.ready) return 0;
  Clock::time_point now = Clock::now();
  if (!exchange.tcp_connected) {
    if (AnyNewSocketConnected()) {
      exchange.tcp_connected = now;
    } else if (now - exchange.started > options_.connect_limit) {
      exchange.abort_reason = "connection set-up timed out";
      return 1;
    }
  }
  if (exchange.tcp_connected && exchange.tls &&
      now - *exchange.tcp_connected > options_.tls_handshake_limit) {
    exchange.abort_reason = "TLS handshake timeout";
    return 1;
  }
  return 0;
}

// Counts every byte libcurl moves either way, after content decoding or not: a relay that
// trickles anything at all is not stalled, but may still be too slow.
int HttpClient::Impl::CheckRules(Exchange& exchange, curl_off_t moved) {
  const Clock::time_point now = Clock::now();
  const auto total = static_cast<uint64_t>(moved);
  exchange.stall->Moved(total, now);
  exchange.rate->Moved(total, now);
  if (exchange.stall->Broken(now)) {
    exchange.abort_reason = exchange.stall->Why();
    return 1;
  }
  if (exchange.rate->Broken(now)) {
    exchange.abort_reason = exchange.rate->Why();
    return 1;
  }
  return 0;
}

std::string HttpClient::Impl::Describe(CURLcode code, const Exchange& exchange) const {
  if (exchange.fault != nullptr) return exchange.fault;
  if (!exchange.abort_reason.empty()) return exchange.abort_reason;
  if (code == CURLE_OK) return "reply ended before its head was complete";
  // libcurl's text may quote what the relay sent.
  if (error_text_[0] != '\0') return EscapeUnsafe(error_text_);
  return curl_easy_strerror(code);
}

size_t HttpClient::Impl::OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  return Guarded(exchange, size_t{0}, [&]() -> size_t {
    exchange.Touched();
    exchange.parser.Feed(std::string_view(data, length));
    if (!exchange.parser.complete() || exchange.decided) return length;
    exchange.decided = true;
    const ReplyHead& head = exchange.parser.head();
    // Stopping the transfer (returning 0) drops the rest of a reply nobody will read.
    if (IsRedirect(head.status) && !head.location.empty() &&
        (!KeepsMethod(head.status) || exchange.may_repeat)) {
      exchange.redirect = true;
      return 0;
    }
    exchange.accepted = exchange.sink->Begin(head);
    return exchange.accepted ? length : 0;
  });
}

size_t HttpClient::Impl::OnBody(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  return Guarded(exchange, size_t{0}, [&]() -> size_t {
    if (!exchange.accepted) return 0;
    exchange.Touched();
    Status taken = exchange.sink->Take(std::string_view(data, length));
    if (taken.ok()) return length;
    exchange.abort_reason = taken.message();
    return 0;
  });
}

size_t HttpClient::Impl::OnUpload(char* buffer, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  return Guarded(exchange, size_t{CURL_READFUNC_ABORT}, [&]() -> size_t {
    ReadOutcome outcome = exchange.body->Read(buffer, size * count);
    if (!outcome.error.ok()) {
      exchange.abort_reason = outcome.error.message();
      return CURL_READFUNC_ABORT;
    }
    if (outcome.count > 0) exchange.Touched();
    return outcome.count;  // 0 ends the body
  });
}

int HttpClient::Impl::OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t,
                                 curl_off_t up) {
  auto& exchange = *static_cast<Exchange*>(user);
  return Guarded(exchange, 1, [&] {
    const Cancellation* cancel = exchange.client->options_.cancel;
    if (cancel != nullptr && cancel->Requested()) {
      exchange.abort_reason = "interrupted";
      return 1;
    }
    if (!exchange.ready) return exchange.client->CheckSetUp(exchange);
    return exchange.client->CheckRules(exchange, down + up);
  });
}

int HttpClient::Impl::OnReady(void* user, char*, char*, int, int) {
  auto& exchange = *static_cast<Exchange*>(user);
  exchange.ready = true;
  const Impl& client = *exchange.client;
  const Clock::time_point now = Clock::now();
  exchange.stall.emplace(client.options_.stall_limit, now);
  exchange.rate.emplace(client.options_.min_rate_bytes, client.options_.min_rate_window, now);
  return CURL_PREREQFUNC_OK;
}

curl_socket_t HttpClient::Impl::OnOpenSocket(void* user, curlsocktype purpose,
                                             curl_sockaddr* address) {
  auto& client = *static_cast<Impl*>(user);
  curl_socket_t socket_fd =
      socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket_fd != CURL_SOCKET_BAD && purpose == CURLSOCKTYPE_IPCXN) {
    try {
      client.new_sockets_.push_back(socket_fd);
    } catch (...) {  // untracked, the set-up limit could not be timed: give the socket up
      close(socket_fd);
      return CURL_SOCKET_BAD;
    }
  }
  return socket_fd;
}

int HttpClient::Impl::OnCloseSocket(void* user, curl_socket_t socket_fd) {
  auto& sockets = static_cast<Impl*>(user)->new_sockets_;
  sockets.erase(std::remove(sockets.begin(), sockets.end(), socket_fd), sockets.end());
  return close(socket_fd);
}

HttpClient::HttpClient(HttpOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpClient::~HttpClient() = default;

Result<ReplyHead> HttpClient::Post(std::string_view url, std::string_view content_type,
                                   ByteSource* body, ReplySink* sink) {
  return impl_->Run("Post", url, content_type, body, sink);
}

Result<ReplyHead> HttpClient::Get(std::string_view url, ReplySink* sink) {
  return impl_->Run("Get", url, {}, nullptr, sink);
}

}  // namespace tavrin::client
