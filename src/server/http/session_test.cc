#include "server/http/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "support/eventually.h"
#include "support/raw_http.h"

namespace tavrin::server::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using testing::BuildRequest;
using testing::Eventually;
using testing::HttpReply;
using testing::RawConnection;

// What a request holds of the budget while it is served: the read buffer and the piece.
constexpr uint64_t kRequestShare = 2 * kBufferAllowance;

// Reads whatever body comes and answers "ok".
class OkHandler final : public Handler {
 public:
  asio::awaitable<void> Serve(Exchange& exchange) override {
    std::string piece;
    BodyRead read = BodyRead::kPiece;
    while (read == BodyRead::kPiece) read = co_await exchange.ReadBodyPiece(1 << 20, &piece);
    ReplyHead head;
    head.content_length = 3;
    co_await exchange.Respond(head, "ok\n");
  }
  TextReply Refusal(Fault fault) const override {
    return fault == Fault::kNoBuffers ? TextReply{503, "no room\n"} : TextReply{400, "bad\n"};
  }
};

// Sessions on a loopback port, served on a thread of their own, over a budget of the
// given size (with its default reserve).
class Sessions {
 public:
  Sessions(uint64_t budget, const TimeLimits& limits)
      : budget_(budget), set_(stopping_, budget_), limits_(limits) {
    acceptor_.open(tcp::v4());
    acceptor_.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    acceptor_.listen();
    asio::co_spawn(context_, Accept(), asio::detached);
    thread_ = std::thread([this] { context_.run(); });
  }
  ~Sessions() {
    asio::post(context_, [this] {
      acceptor_.close();
      set_.CutOff();
    });
    context_.stop();
    thread_.join();
  }

  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  const BufferBudget& budget() const { return budget_; }

 private:
  asio::awaitable<void> Accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(context_, ServeSession(std::move(socket), limits_, handler_, set_),
                     asio::detached);
    }
  }

  // All before the context, whose end destroys the sessions still open.
  BufferBudget budget_;
  std::atomic<bool> stopping_{false};
  SessionSet set_;
  OkHandler handler_;
  const TimeLimits limits_;
  asio::io_context context_{1};
  tcp::acceptor acceptor_{context_};
  std::thread thread_;
};

// No limit is reached in these tests, and the watchdog never wakes while they run.
constexpr TimeLimits kAmpleLimits{.header = 1h, .idle = 1h, .window = 1h, .write = 1h};
// The watchdog looks often, at a connection that may idle for an hour.
constexpr TimeLimits kOftenWatched{
    .header = 200ms, .idle = 1h, .window = 200ms, .min_bytes = 1, .write = 200ms};

struct Request {
  const char* name;
  std::string bytes;
};

const Request kRequests[] = {
    {"a GET", BuildRequest("GET", "/")},
    {"a small upload", BuildRequest("POST", "/upload", std::string(1000, 'u'))},
    {"an HTTP/1.0 GET kept alive",
     "GET / HTTP/1.0\r\nHost: localhost\r\nConnection: keep-alive\r\n\r\n"},
};

TEST(SessionTest, BackToBackRequestsOnOneConnectionTakeTheirBuffersOnce) {
  for (const Request& request : kRequests) {
    SCOPED_TRACE(request.name);
    Sessions sessions(64 << 20, kAmpleLimits);
    RawConnection connection(sessions.port());
    ASSERT_TRUE(connection.Send(request.bytes));
    ASSERT_EQ(200, connection.ReadReply().status);
    const uint64_t takes = sessions.budget().takes();
    EXPECT_EQ(2u, takes) << "the read buffer's and the piece's allowances";
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(connection.Send(request.bytes));
      ASSERT_EQ(200, connection.ReadReply().status);
    }
    EXPECT_EQ(takes, sessions.budget().takes()) << "the buffers were taken again";
    EXPECT_EQ(kRequestShare, sessions.budget().used());
  }
}

TEST(SessionTest, AnIdleConnectionGivesItsBuffersBackAndTakesThemForItsNextRequest) {
  const struct {
    const char* name;
    uint64_t budget;
    TimeLimits limits;
  } cases[] = {
      // One request leaves it more than half spent: given back as the wait begins.
      {"when the budget is short", 3 * kBufferAllowance, kAmpleLimits},
      {"when the watchdog looks while it waits", 64 << 20, kOftenWatched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sessions sessions(c.budget, c.limits);
    RawConnection connection(sessions.port());
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(connection.Send(BuildRequest("GET", "/")));
      ASSERT_EQ(200, connection.ReadReply().status);
      EXPECT_TRUE(Eventually([&] { return sessions.budget().used() == 0; }));
    }
    EXPECT_EQ(4u, sessions.budget().takes());
  }
}

TEST(SessionTest, ARequestWithoutRoomForItsAllowancesIsTurnedAwayAndTheOthersGoOn) {
  Sessions sessions(kRequestShare, kAmpleLimits);
  RawConnection holding(sessions.port());
  ASSERT_TRUE(holding.Send("GET / HTTP/1.1\r\nHost: localhost\r\n"));
  ASSERT_TRUE(Eventually([&] { return sessions.budget().used() == kRequestShare; }));

  RawConnection turned_away(sessions.port());
  ASSERT_TRUE(turned_away.Send(BuildRequest("GET", "/")));
  HttpReply reply = turned_away.ReadReply();
  EXPECT_EQ(503, reply.status);
  EXPECT_EQ("no room\n", reply.body);
  EXPECT_EQ("close", reply.Header("Connection"));
  EXPECT_TRUE(turned_away.ReadUntilClosed());

  ASSERT_TRUE(holding.Send("\r\n"));
  EXPECT_EQ(200, holding.ReadReply().status);
  // Idle, the first connection gives its share back to the next request.
  EXPECT_EQ(200, testing::Exchange(sessions.port(), "GET", "/").status);
}

}  // namespace
}  // namespace tavrin::server::http
