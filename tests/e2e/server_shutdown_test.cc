// The relay's orderly shutdown on SIGTERM and SIGINT, and the second signal that cuts it
// short.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/raw_http.h"
#include "support/relay.h"
#include "support/reply_checks.h"

namespace tavrin::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Only a guard against a relay that hangs: the exits checked here need no waiting at all,
// but for the grace period of a stop.
constexpr std::chrono::seconds kHangGuard(8);
// The relay's grace period for requests in flight when it stops.
constexpr std::chrono::seconds kShutdownGrace(10);

size_t Count(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

std::string SignalName(int signal_number) {
  return signal_number == SIGTERM ? "SIGTERM" : "SIGINT";
}

TEST(ServerShutdownTest, UploadInFlightFinishesAndIsKeptForTheNextRun) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(SignalName(signal_number));
    Relay relay;
    ASSERT_TRUE(relay.ready());
    const std::string body(300000, 's');
    const std::string request = BuildRequest("POST", "/upload", body);
    const size_t half = request.size() - body.size() / 2;  // the head and half the body
    RawConnection upload(relay.port());
    ASSERT_TRUE(upload.Send(request.substr(0, half)));
    ASSERT_TRUE(relay.WaitForOpenFiles(1)) << "the upload never began";

    relay.process().Signal(signal_number);
    EXPECT_TRUE(relay.WaitUntilRefusing()) << "still accepting after the signal";
    ASSERT_TRUE(upload.Send(request.substr(half)));
    HttpReply reply = upload.ReadReply();
    ASSERT_EQ(200, reply.status);
    EXPECT_TRUE(IsMintedItemId(reply.body)) << reply.body;
    EXPECT_EQ("close", reply.Header("Connection"));
    EXPECT_TRUE(upload.ReadUntilClosed());

    std::optional<ProcessExit> exit = relay.process().WaitFor(kHangGuard);
    ASSERT_TRUE(exit.has_value()) << "the relay did not exit";
    EXPECT_EQ(0, exit->status);
    EXPECT_EQ(1, Count(exit->err, "Shutting down")) << exit->err;
    EXPECT_THAT(exit->err, HasSubstr(" Shutting down on " + SignalName(signal_number) +
                                     ": 1 request in flight finished, 0 cut off\n"));
    EXPECT_THAT(ListDir(relay.storage()), ElementsAre(reply.body)) << "no temporary files left";

    relay.Restart();
    ASSERT_TRUE(relay.ready());
    HttpReply download = Exchange(relay.port(), "GET", "/download/" + reply.body);
    EXPECT_EQ(200, download.status);
    EXPECT_TRUE(download.body == body) << "the item came back changed";
  }
}

TEST(ServerShutdownTest, IdleConnectionsAreClosedAtOnce) {
  Relay relay;
  ASSERT_TRUE(relay.ready());
  // Their timeout is shorter than the grace period, which an idle connection left to it
  // would outlast.
  RawConnection never_used(relay.port(), "127.0.0.1", kHangGuard);
  ASSERT_TRUE(never_used.connected());
  // Connections are accepted in order: once this one is answered, the first is taken too.
  RawConnection idle(relay.port(), "127.0.0.1", kHangGuard);
  ASSERT_TRUE(idle.Send(BuildRequest("POST", "/upload", "kept")));
  HttpReply stored = idle.ReadReply();
  ASSERT_EQ(200, stored.status);
  EXPECT_NE("close", stored.Header("Connection")) << "the connection stays open";

  relay.process().Signal(SIGTERM);
  EXPECT_TRUE(idle.ReadUntilClosed());
  EXPECT_TRUE(never_used.ReadUntilClosed());
  std::optional<ProcessExit> exit = relay.process().WaitFor(kHangGuard);
  ASSERT_TRUE(exit.has_value()) << "the relay did not exit";
  EXPECT_EQ(0, exit->status);
  EXPECT_EQ(1, Count(exit->err, "Shutting down on SIGTERM: ")) << exit->err;
  // The upload may not have gone back to waiting when the signal came; then it counts as
  // finished. Nothing is cut off.
  EXPECT_THAT(exit->err, HasSubstr(" in flight finished, 0 cut off\n"));
  EXPECT_THAT(ListDir(relay.storage()), ElementsAre(stored.body));
}

TEST(ServerShutdownTest, SecondSignalEndsTheRelayAtOnce) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(SignalName(signal_number));
    Relay relay;
    ASSERT_TRUE(relay.ready());
    // A slow upload: a tenth of its body, and then nothing.
    RawConnection upload(relay.port());
    upload.Send(BuildRequest("POST", "/upload", std::string(10000, 'u'), {"Content-Length: 100000"},
                             false));
    ASSERT_TRUE(relay.WaitForOpenFiles(1)) << "the upload never began";

    relay.process().Signal(signal_number);
    ASSERT_TRUE(relay.WaitUntilRefusing()) << "the first signal was not taken";
    relay.process().Signal(signal_number);
    std::optional<ProcessExit> exit = relay.process().WaitFor(kHangGuard);
    ASSERT_TRUE(exit.has_value()) << "the relay waited for the upload";
    EXPECT_EQ(128 + signal_number, exit->status) << "ended by the signal itself";
    EXPECT_THAT(exit->err, Not(HasSubstr("Shutting down")));
    EXPECT_TRUE(upload.ReadUntilClosed());
    EXPECT_THAT(ListDir(relay.storage()), IsEmpty()) << "no part of the upload is left";
  }
}

TEST(ServerShutdownTest, AnUploadCutOffAtTheEndOfTheGraceIsLoggedAsSuch) {
  Relay relay;
  ASSERT_TRUE(relay.ready());
  RawConnection upload(relay.port());
  upload.Send(
      BuildRequest("POST", "/upload", std::string(10000, 'u'), {"Content-Length: 100000"}, false));
  ASSERT_TRUE(relay.WaitForOpenFiles(1)) << "the upload never began";
  relay.process().Signal(SIGTERM);
  // The grace period runs out before any time limit of the upload's.
  std::optional<ProcessExit> exit = relay.process().WaitFor(kShutdownGrace + kHangGuard);
  ASSERT_TRUE(exit.has_value()) << "the relay did not exit";
  EXPECT_THAT(exit->err, HasSubstr(" finished, 1 cut off\n"));
  EXPECT_THAT(exit->err, HasSubstr(" Upload cut off: the relay is stopping\n"));
  EXPECT_THAT(exit->err, Not(HasSubstr("too large")));
  EXPECT_THAT(ListDir(relay.storage()), IsEmpty());
}

}  // namespace
}  // namespace tavrin::testing
