/*
 * Runs the HTTP client against scripted relays on the loopback interface and checks both what it
 * hands back and what the relay recorded. The usual path is a script that picks a raw reply, a
 * client that sends the request and follows redirects, and a sink that keeps the heads and body
 * offered to it. Source and sink doubles cover uploads in small pieces, refused bodies, size caps
 * and thrown exceptions. Error texts are compared in full where the client words them itself, and
 * by prefix where the reason comes from lower down. A relay numbers its requests across clients,
 * so tests that reuse one must count from where the last request left off.
 */
#include "client/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <thread>

#include "support/fake_relay.h"
#include "support/raw_http.h"

namespace tavrin::client {
namespace {

using testing::FakeRelay;
using testing::Gzip;
using testing::RawReply;
using testing::RecordedRequest;

// Hands out a text in small reads, as an upload body.
class TextSource : public ByteSource {
 public:
  // Taken by value and moved in, so the source owns its text and a caller can still compare
  // against its own copy afterwards.
  explicit TextSource(std::string text) : text_(std::move(text)) {}
  ReadOutcome Read(char* buffer, size_t size) override {
    // The smallest of the caller's buffer, what is left and 1000 bytes wins, so a large upload
    // needs many reads whatever buffer the client offers: 200000 bytes take at least 200.
    size_t count = std::min({size, text_.size() - offset_, size_t{1000}});
    std::memcpy(buffer, text_.data() + offset_, count);
    offset_ += count;
    ++reads_;
    // The end is reported together with the last bytes, not by a further empty read. An empty text
    // yields zero bytes and the end on the first read.
    return {count, offset_ == text_.size(), Status()};
  }
  int reads() const { return reads_; }

 private:
  std::string text_;
  // Bytes already handed out; it never passes the text's size, so the subtraction in Read cannot
  // wrap around.
  size_t offset_ = 0;
  int reads_ = 0;
};

// Takes the body of 200 replies and remembers every head it was offered.
class RecordingSink : public ReplySink {
 public:
  // The head is kept before the decision, so a refused reply still counts in `heads`. Tests rely
  // on this to tell a reply that was declined from one that never reached the sink.
  bool Begin(const ReplyHead& head) override {
    heads.push_back(head);
    return head.status == 200;
  }
  Status Take(std::string_view piece) override {
    // The piece is appended before the cap is checked, so on failure `body` holds the piece that
    // crossed the limit. A test of the cap must allow for that overshoot.
    body.append(piece);
    if (body.size() > limit) return Status::Error("reply over " + std::to_string(limit) + " bytes");
    if (throw_after > 0 && body.size() >= throw_after) throw std::bad_alloc();
    return Status();
  }

  std::vector<ReplyHead> heads;
  std::string body;
  // The largest size by default, which in effect means no cap.
  size_t limit = SIZE_MAX;
  size_t throw_after = 0;  // throws once this much has been taken; 0: never
};

// Hides the machine's own proxy variables by answering null to every lookup, so a developer's or
// build host's settings cannot reroute a test's requests.
HttpOptions NoProxyEnv() {
  HttpOptions options;
  options.env = [](const char*) -> const char* { return nullptr; };
  return options;
}

TEST(HttpClientTest, PostsTheBodyChunkedWithItsContentType) {
  FakeRelay relay(RawReply("HTTP/1.1 200 OK", "the-id"));
  std::string envelope(200000, 'e');
  // Distinct first and last bytes make a lost, repeated or shifted end show up, which a run of
  // equal letters would hide wherever the length still matched.
  envelope[0] = 'S';
  envelope.back() = 'E';
  TextSource body(envelope);
  RecordingSink sink;
  HttpClient client(NoProxyEnv());
  Result<ReplyHead> reply = client.Post(relay.url() + "/upload", "text/plain", &body, &sink);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(200, reply->status);
  EXPECT_EQ("200 OK", reply->status_text);
  EXPECT_EQ(6, reply->content_length);
  EXPECT_EQ("the-id", sink.body);
  // With at most 1000 bytes per read the 200000-byte body needs 200 reads or more; passing 100
  // shows it was pulled piece by piece.
  EXPECT_GT(body.reads(), 100);

  std::vector<RecordedRequest> requests = relay.requests();
  ASSERT_EQ(1u, requests.size());
  const RecordedRequest& request = requests[0];
  EXPECT_EQ("POST", request.method);
  EXPECT_EQ("/upload", request.target);
  EXPECT_TRUE(request.chunked);
  EXPECT_FALSE(request.HasHeader("Content-Length"));
  // libcurl by default adds an Expect header to large uploads and waits for the relay's go-ahead;
  // its absence shows that the client turns this off.
  EXPECT_FALSE(request.HasHeader("Expect"));
  EXPECT_EQ("text/plain", request.Header("Content-Type"));
  EXPECT_EQ("gzip", request.Header("Accept-Encoding"));
  // Compared as a plain truth value so that a mismatch does not print two 200000-byte strings.
  EXPECT_TRUE(request.body == envelope);
}

TEST(HttpClientTest, StatusTextIsTheReplyLineAsReceived) {
  FakeRelay relay(RawReply("HTTP/1.1 413 Too Big For Us", "File too large\n"));
  RecordingSink sink;
  Result<ReplyHead> reply = HttpClient(NoProxyEnv()).Get(relay.url() + "/x", &sink);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(413, reply->status);
  EXPECT_EQ("413 Too Big For Us", reply->status_text);
  // The sink takes bodies of 200 replies only, so the relay's text is refused while the request
  // still succeeds: an HTTP error status is a reply, not a failure.
  EXPECT_EQ("", sink.body);
}

// Answers each request from a table keyed by target; anything else gets 404.
FakeRelay::Script Routes(std::map<std::string, std::string> routes) {
  // The table is moved into the closure, which therefore owns it for as long as the relay keeps
  // the script. Keys must match the whole target, query included, as in "/moved?q=1".
  return [routes = std::move(routes)](const RecordedRequest& request, int) {
    auto it = routes.find(request.target);
    return it != routes.end() ? it->second : RawReply("HTTP/1.1 404 Not Found", "nope\n");
  };
}

TEST(HttpClientTest, SeeOtherKindsTurnAnUploadIntoAPlainGet) {
  for (std::string_view status : {"301 Moved Permanently", "302 Found", "303 See Other"}) {
    // A fresh relay for each status keeps the request counts below independent of the earlier
    // rounds.
    FakeRelay relay(Routes({
        {"/upload", RawReply("HTTP/1.1 " + std::string(status), "", {"Location: /moved?q=1"})},
        {"/moved?q=1", RawReply("HTTP/1.1 200 OK", "landed")},
    }));
    TextSource body("envelope");
    RecordingSink sink;
    Result<ReplyHead> reply =
        HttpClient(NoProxyEnv()).Post(relay.url() + "/upload", "text/plain", &body, &sink);
    ASSERT_TRUE(reply.ok()) << status << ": " << reply.error();
    EXPECT_EQ(200, reply->status) << status;
    EXPECT_EQ("landed", sink.body) << status;
    ASSERT_EQ(1u, sink.heads.size()) << "redirects never reach the sink";
    std::vector<RecordedRequest> requests = relay.requests();
    ASSERT_EQ(2u, requests.size()) << status;
    EXPECT_EQ("GET", requests[1].method) << status;
    EXPECT_EQ("", requests[1].body) << status;
    // The content type described the dropped body, so it must not travel on with the GET.
    EXPECT_FALSE(requests[1].HasHeader("Content-Type")) << status;
    EXPECT_FALSE(requests[1].chunked) << status;
  }
}

TEST(HttpClientTest, KeepMethodRedirectsEndAnUploadButAreFollowedByAGet) {
  for (std::string_view status : {"307 Temporary Redirect", "308 Permanent Redirect"}) {
    std::string redirect = RawReply("HTTP/1.1 " + std::string(status), "", {"Location: /there"});
    FakeRelay relay(Routes({{"/upload", redirect},
                            {"/download/x", redirect},
                            {"/there", RawReply("HTTP/1.1 200 OK", "there")}}));
    TextSource body("envelope");
    RecordingSink post_sink;
    Result<ReplyHead> posted =
        HttpClient(NoProxyEnv()).Post(relay.url() + "/upload", "text/plain", &body, &post_sink);
    ASSERT_TRUE(posted.ok()) << posted.error();
    EXPECT_EQ(status, posted->status_text);
    // One request means the redirect was handed back as the reply and /there was not asked for.
    EXPECT_EQ(1u, relay.requests().size());

    RecordingSink get_sink;
    Result<ReplyHead> got = HttpClient(NoProxyEnv()).Get(relay.url() + "/download/x", &get_sink);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ("there", get_sink.body);
    // The relay has now seen the POST, the GET of /download/x and the followed GET, so index 2 is
    // the one sent to /there.
    ASSERT_EQ(3u, relay.requests().size());
    EXPECT_EQ("GET", relay.requests()[2].method);
  }
}

// What counts is whether the first request had a body, not the method in use when the 307 arrives.
// The 301 turns the upload into a GET of /a, yet the 307 from there is still the reply and /b is
// not requested.
TEST(HttpClientTest, AnUploadTurnedIntoAGetStillRefusesKeepMethodRedirects) {
  FakeRelay relay(Routes({
      {"/upload", RawReply("HTTP/1.1 301 Moved Permanently", "", {"Location: /a"})},
      {"/a", RawReply("HTTP/1.1 307 Temporary Redirect", "", {"Location: /b"})},
      {"/b", RawReply("HTTP/1.1 200 OK", "b")},
  }));
  TextSource body("envelope");
  RecordingSink sink;
  Result<ReplyHead> reply =
      HttpClient(NoProxyEnv()).Post(relay.url() + "/upload", "text/plain", &body, &sink);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(307, reply->status);
  EXPECT_EQ(2u, relay.requests().size());
}

TEST(HttpClientTest, ARedirectWithoutLocationIsTheReply) {
  FakeRelay relay(RawReply("HTTP/1.1 302 Found", "no location"));
  RecordingSink sink;
  Result<ReplyHead> reply = HttpClient(NoProxyEnv()).Get(relay.url() + "/x", &sink);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(302, reply->status);
  EXPECT_EQ(1u, relay.requests().size());
}

// Redirects /hop/N to /hop/N+1 up to the given hop, which answers 200.
FakeRelay::Script HopsUntil(int last_hop) {
  // The hop comes from the relay's running request number, counted from 0, and not from the
  // target. Request 0 is sent to /hop/1, request 9 to /hop/10.
  return [last_hop](const RecordedRequest&, int number) {
    if (number == last_hop) return RawReply("HTTP/1.1 200 OK", "arrived");
    return RawReply("HTTP/1.1 302 Found", "", {"Location: /hop/" + std::to_string(number + 1)});
  };
}

TEST(HttpClientTest, TenRequestsInARowThatAllRedirectEndInAnError) {
  FakeRelay endless(HopsUntil(1000));
  RecordingSink sink;
  Result<ReplyHead> got = HttpClient(NoProxyEnv()).Get(endless.url() + "/hop/0", &sink);
  ASSERT_FALSE(got.ok());
  // Requests 0 to 9 are all redirected and the tenth redirect is not followed, so the error names
  // its target, /hop/10, as written in the Location header rather than as a full URL.
  EXPECT_EQ("Get \"/hop/10\": stopped after 10 redirects", got.error());
  EXPECT_EQ(10u, endless.requests().size());
  EXPECT_TRUE(sink.heads.empty());

  TextSource body("envelope");
  Result<ReplyHead> posted =
      HttpClient(NoProxyEnv()).Post(endless.url() + "/upload", "text/plain", &body, &sink);
  ASSERT_FALSE(posted.ok());
  // The same relay goes on counting, so this upload makes requests 10 to 19 and its tenth redirect
  // points to /hop/20. The message still says Post, although the 302 had turned the request into a
  // GET.
  EXPECT_EQ("Post \"/hop/20\": stopped after 10 redirects", posted.error());
}

TEST(HttpClientTest, NineRedirectsAreFollowed) {
  // Requests 0 to 8 redirect, which makes nine redirects, and request 9 gets the 200: the longest
  // chain that still arrives.
  FakeRelay relay(HopsUntil(9));
  RecordingSink sink;
  Result<ReplyHead> reply = HttpClient(NoProxyEnv()).Get(relay.url() + "/hop/0", &sink);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ("arrived", sink.body);
  EXPECT_EQ("/hop/9", relay.requests().back().target);
}

TEST(HttpClientTest, ABodyThatBreaksOffIsAFailureOnlyWhenItWasTaken) {
  // The first reply promises 100 bytes and sends 10. The second sends one complete chunk of 10
  // bytes (hex a) but not the zero-length chunk that ends a chunked body. The third is cut short
  // too, but its 404 makes the sink refuse the body.
  FakeRelay relay(Routes({
      {"/ok", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b"},
      {"/chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\nonly ten b\r\n"},
      {"/gone", "HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\nshort"},
  }));
  for (std::string_view target : {"/ok", "/chunked"}) {
    RecordingSink sink;
    std::string url = relay.url() + std::string(target);
    Result<ReplyHead> reply = HttpClient(NoProxyEnv()).Get(url, &sink);
    ASSERT_FALSE(reply.ok()) << target;
    EXPECT_TRUE(reply.error().starts_with("Get \"" + url + "\": ")) << reply.error();
    // The head had already been offered when the body broke off, so a sink may have begun work for
    // a request that then fails.
    EXPECT_EQ(1u, sink.heads.size());
  }
  RecordingSink sink;
  Result<ReplyHead> reply = HttpClient(NoProxyEnv()).Get(relay.url() + "/gone", &sink);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(404, reply->status);
}

TEST(HttpClientTest, DecodesGzipAndForgetsTheCodedLength) {
  std::string envelope(150000, 'x');
  // Every seventh byte is varied so that the text is not one long run, and misplaced pieces after
  // decoding would show.
  for (size_t i = 0; i < envelope.size(); i += 7) envelope[i] = static_cast<char>('a' + i % 26);
  FakeRelay relay(RawReply("HTTP/1.1 200 OK", Gzip(envelope), {"Content-Encoding: gzip"}));
  RecordingSink sink;
  Result<ReplyHead> reply = HttpClient(NoProxyEnv()).Get(relay.url() + "/x", &sink);
  ASSERT_TRUE(reply.ok()) << reply.error();
  // The Content-Length on the wire counts gzip bytes, not what the sink receives, so the length is
  // reported as unknown.
  EXPECT_EQ(-1, reply->content_length);
  EXPECT_TRUE(sink.body == envelope);
}

TEST(HttpClientTest, UrlsItCannotUseFailWithTheirOwnWording) {
  RecordingSink sink;
  HttpClient client(NoProxyEnv());
  // A scheme cannot start with a digit, so the colon falls in a path segment and the text is no
  // URL at all. In the next case "localhost" is a well-formed scheme, so parsing succeeds and the
  // scheme is what gets rejected.
  EXPECT_EQ("parse \"127.0.0.1:8080/download/x\": first path segment in URL cannot contain colon",
            client.Get("127.0.0.1:8080/download/x", &sink).error());
  TextSource body("envelope");
  EXPECT_EQ("Post \"localhost:8080/upload\": unsupported protocol scheme \"localhost\"",
            client.Post("localhost:8080/upload", "text/plain", &body, &sink).error());
  std::string dead = "http://127.0.0.1:" + std::to_string(testing::FreePort()) + "/x";
  Result<ReplyHead> refused = client.Get(dead, &sink);
  ASSERT_FALSE(refused.ok());
  // Only the client's own prefix is checked, since the wording of a refused connection is not
  // pinned down here.
  EXPECT_TRUE(refused.error().starts_with("Get \"" + dead + "\": ")) << refused.error();
}

TEST(HttpClientTest, ARedirectToAnUnusableSchemeNamesTheNewUrl) {
  FakeRelay relay(RawReply("HTTP/1.1 302 Found", "", {"Location: ftp://files.example/x"}));
  RecordingSink sink;
  EXPECT_EQ("Get \"ftp://files.example/x\": unsupported protocol scheme \"ftp\"",
            HttpClient(NoProxyEnv()).Get(relay.url() + "/x", &sink).error());
}

TEST(HttpClientTest, ProxiesFromTheEnvironmentButNeverForTheLocalMachine) {
  FakeRelay proxy(RawReply("HTTP/1.1 200 OK", "via proxy"));
  FakeRelay relay(RawReply("HTTP/1.1 200 OK", "direct"));
  for (const char* variable : {"HTTP_PROXY", "http_proxy"}) {
    std::string proxy_url = proxy.url();
    HttpOptions options;
    // Captures by reference, so `proxy_url` and `variable` must outlive the client; both do, as
    // the client is declared later within the same round.
    options.env = [&](const char* name) -> const char* {
      return std::string_view(name) == variable ? proxy_url.c_str() : nullptr;
    };
    HttpClient client(options);
    RecordingSink far, near, named;
    // Names under .invalid never resolve, so this can succeed only if the proxy is given the name
    // unresolved.
    ASSERT_TRUE(client.Get("http://relay.invalid/download/x", &far).ok()) << variable;
    EXPECT_EQ("via proxy", far.body);
    // A proxy receives the full URL as the request target, where an origin server would see just
    // the path.
    EXPECT_EQ("http://relay.invalid/download/x", proxy.requests().back().target);
    ASSERT_TRUE(client.Get(relay.url() + "/download/x", &near).ok()) << variable;
    EXPECT_EQ("direct", near.body);
    std::string by_name = "http://localhost:" + std::to_string(relay.port()) + "/download/x";
    ASSERT_TRUE(client.Get(by_name, &named).ok()) << variable;
    EXPECT_EQ("direct", named.body);
  }
  EXPECT_EQ(2u, proxy.requests().size());
}

// A loopback listener whose accept queue is full: connecting to it never completes.
class UnreachablePort {
 public:
  UnreachablePort() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is left at zero, so the system picks a free one; getsockname then reads it back,
    // and the fillers need that filled-in address.
    bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
    listen(listener_, 0);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // On Linux a backlog of 0 still admits one connection, so two are started to fill the queue.
    // They are non-blocking because a connect that cannot complete would otherwise hang the
    // constructor.
    for (int& filler : fillers_) {
      filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      connect(filler, reinterpret_cast<sockaddr*>(&address), length);
    }
  }
  // The fillers stay open for the object's lifetime, and since nothing accepts from the listener,
  // the queue stays full until here.
  ~UnreachablePort() {
    for (int filler : fillers_) close(filler);
    close(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  int listener_;
  int fillers_[2];
  uint16_t port_;
};

TEST(HttpClientTest, SettingUpAConnectionHasLimitsPerPhase) {
  HttpOptions options = NoProxyEnv();
  // Both limits are equally short, so the two error texts, not the elapsed time, show which phase
  // ran out.
  options.connect_limit = std::chrono::milliseconds(300);
  options.tls_handshake_limit = std::chrono::milliseconds(300);
  HttpClient client(options);
  RecordingSink sink;

  UnreachablePort unreachable;
  std::string url = "http://127.0.0.1:" + std::to_string(unreachable.port()) + "/x";
  EXPECT_EQ("Get \"" + url + "\": connection set-up timed out", client.Get(url, &sink).error());

  // Accepts the connection but never answers the TLS handshake.
  FakeRelay silent(RawReply("HTTP/1.1 200 OK"));
  std::string tls_url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/x";
  EXPECT_EQ("Get \"" + tls_url + "\": TLS handshake timeout", client.Get(tls_url, &sink).error());
}

TEST(HttpClientTest, NoLimitOnceConnected) {
  HttpOptions options = NoProxyEnv();
  options.connect_limit = std::chrono::milliseconds(100);
  options.tls_handshake_limit = std::chrono::milliseconds(100);
  FakeRelay slow([](const RecordedRequest&, int) {
    // The delay of 1500 ms is far beyond both set-up limits together (200 ms), so the request
    // would fail if either kept running after the connection was made. The stall limit keeps its
    // default of 60 s and does not interfere.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return RawReply("HTTP/1.1 200 OK", "late");
  });
  RecordingSink sink;
  Result<ReplyHead> reply = HttpClient(options).Get(slow.url() + "/x", &sink);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ("late", sink.body);
}

TEST(HttpClientTest, ASinkStopsTheTransferWithItsReasonOrItsException) {
  // 4 MiB of gzip-coded zeros: about 4 KiB on the wire, every byte checked after decoding.
  FakeRelay relay(
      RawReply("HTTP/1.1 200 OK", Gzip(std::string(4 << 20, '0')), {"Content-Encoding: gzip"}));
  RecordingSink capped;
  // The cap is far below the 4194304 decoded bytes but is counted on decoded data, so the small
  // coded size does not let the reply through.
  capped.limit = 1000;
  Result<ReplyHead> reply = HttpClient(NoProxyEnv()).Get(relay.url() + "/x", &capped);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ("Get \"" + relay.url() + "/x\": reply over 1000 bytes", reply.error());
  EXPECT_LT(capped.body.size(), 1000u + 512 * 1024);  // one piece past the limit at most

  RecordingSink throwing;
  // One byte is enough, so the first non-empty piece throws. The same relay serves both halves of
  // the test.
  throwing.throw_after = 1;
  reply = HttpClient(NoProxyEnv()).Get(relay.url() + "/x", &throwing);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ("Get \"" + relay.url() + "/x\": out of memory", reply.error());
}

// A body whose reads throw, as an allocation failure would.
class ThrowingSource : public ByteSource {
 public:
  // Throws before returning any outcome, so the failure arises while the client is asking for
  // upload data rather than while it delivers a reply.
  ReadOutcome Read(char*, size_t) override { throw std::bad_alloc(); }
};

TEST(HttpClientTest, AnUploadBodyThatThrowsFailsTheRequest) {
  FakeRelay relay(RawReply("HTTP/1.1 200 OK", "id"));
  ThrowingSource body;
  RecordingSink sink;
  Result<ReplyHead> reply =
      HttpClient(NoProxyEnv()).Post(relay.url() + "/upload", "text/plain", &body, &sink);
  ASSERT_FALSE(reply.ok());
  // The same wording as for a sink that runs out of memory, here under the Post prefix.
  EXPECT_EQ("Post \"" + relay.url() + "/upload\": out of memory", reply.error());
}

// A cancelled request ends at the next progress call, whatever the relay does; the rules
// that end a transfer by themselves are tested on their own (transfer_rules_test.cc).
TEST(HttpClientTest, ACancelledRequestEndsAsInterrupted) {
  // Requests cancellation from the very first question, so the outcome does not depend on timing.
  class Always final : public Cancellation {
   public:
    bool Requested() const override { return true; }
  } always;
  HttpOptions options = NoProxyEnv();
  options.cancel = &always;
  // Promises 100 bytes but sends 4, so the transfer cannot complete normally and success is ruled
  // out.
  FakeRelay relay("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome");
  relay.HoldOpen(std::chrono::seconds(20));
  RecordingSink sink;
  Result<ReplyHead> reply = HttpClient(options).Get(relay.url() + "/x", &sink);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ("Get \"" + relay.url() + "/x\": interrupted", reply.error());
}

}  // namespace
}  // namespace tavrin::client
