/*
 * Drives a listener over real connections to check what a stop does to idle, busy and overdue
 * connections, how accept errors are sorted, how a throwing handler is survived and which address
 * is bound. In most of the stop tests, Serve blocks on a second thread while the test thread plays
 * the client and calls Stop; Ended then joins that thread and hands back the tally. Tests with
 * requests in flight first wait for a sign in the store's directories that the work has begun,
 * because the outcome depends on that order.
 */
#include "server/listener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "server/config.h"
#include "store/filesystem_store.h"
#include "support/eventually.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"

namespace tavrin::server {
namespace {

using namespace std::chrono_literals;
using store::FilesystemStore;
using testing::BuildRequest;
using ::testing::ElementsAre;
using testing::Eventually;
using testing::HttpReply;
using ::testing::IsEmpty;
using testing::ListDir;
using testing::RawConnection;

constexpr char kBigId[] = "0f8e4c2a-1b3d-4e5f-8a9b-0c1d2e3f4a5b";

// Long enough that nothing in these tests is cut off unless it should stay open for ever;
// a connection the stop fails to close shows up in the tally as cut off.
constexpr auto kAmpleGrace = 5s;

// A listener on two threads over a store in a fresh directory that takes the named route
// for uploads, so that their temporary files can be seen.
class ListenerStopTest : public ::testing::Test {
 protected:
  ListenerStopTest()
      : items_(dir_ / "items"),
        incoming_(items_ / std::string(FilesystemStore::kIncomingDirectory)),
        store_(items_.string(), {.nameless_uploads = false}),
        listener_(settings_, store_, 2, metrics_) {
    std::filesystem::create_directory(items_);
  }

  // Joins a serving thread that a failed assertion left behind, since destroying a joinable
  // std::thread ends the whole process. The zero grace keeps a failed test from waiting for its
  // open connections. After Ended the thread is no longer joinable and nothing is done here.
  ~ListenerStopTest() override {
    if (serving_.joinable()) {
      listener_.Stop(0s);
      serving_.join();
    }
  }

  void Serve() {
    ASSERT_TRUE(listener_.Listen("0").ok());
    serving_ = std::thread([this] { ended_.emplace(listener_.Serve()); });
  }

  // Waits for Serve to return; its tally.
  StopTally Ended() {
    // The join comes first because it orders the serving thread's write of ended_ before the reads
    // below; no lock guards it. Call this once, after Stop: without a stop the join would wait on,
    // and a second join throws.
    serving_.join();
    EXPECT_TRUE(ended_->ok()) << ended_->error();
    return ended_->ok() ? **ended_ : StopTally{};
  }

  // Opens a fresh connection on each try and polls until one fails, so the port may close a little
  // after Stop returns.
  bool Refusing() {
    return Eventually([&] { return !RawConnection(listener_.port()).connected(); });
  }

  testing::TempDir dir_;
  std::filesystem::path items_;
  std::filesystem::path incoming_;
  FilesystemStore store_;
  // Declared ahead of listener_, which is constructed from it. The limit of 1 << 20 (1,048,576)
  // bytes leaves room for the largest upload here, 200,000 bytes.
  const Config settings_ = [] {
    Config settings = DefaultConfig();
    settings.MaxFileSize = 1 << 20;
    return settings;
  }();
  metrics::RelayMetrics metrics_;
  Listener listener_;
  std::thread serving_;
  std::optional<Result<StopTally>> ended_;
};

TEST_F(ListenerStopTest, StopBeforeServingEndsServeWithNothingToTell) {
  ASSERT_TRUE(listener_.Listen("0").ok());
  listener_.Stop(kAmpleGrace);
  // Runs on the test's own thread, so nobody is left to call Stop again: if the earlier stop were
  // forgotten, this call would hang.
  Result<StopTally> ended = listener_.Serve();
  ASSERT_TRUE(ended.ok()) << ended.error();
  EXPECT_EQ(0u, ended->finished);
  EXPECT_EQ(0u, ended->cut_off);
  EXPECT_FALSE(RawConnection(listener_.port()).connected());
}

TEST_F(ListenerStopTest, IdleConnectionsCloseAtOnce) {
  Serve();
  RawConnection unused(listener_.port());
  ASSERT_TRUE(unused.connected());
  // Connections are accepted in order: once this one is answered, `unused` is taken too.
  RawConnection used(listener_.port());
  ASSERT_TRUE(used.Send(BuildRequest("GET", "/nothing")));
  ASSERT_EQ(404, used.ReadReply().status);

  listener_.Stop(kAmpleGrace);
  EXPECT_TRUE(used.ReadUntilClosed());
  EXPECT_TRUE(unused.ReadUntilClosed());
  StopTally tally = Ended();
  // `used` may not have gone back to waiting when the stop came; then its request counts.
  EXPECT_LE(tally.finished, 1u);
  EXPECT_EQ(0u, tally.cut_off) << "an idle connection was left to the grace period";
}

// An upload still sending its body and a download whose reply the client has not read:
// both run to their end, with "Connection: close", and nothing else is served.
TEST_F(ListenerStopTest, RequestsInFlightFinishAndTheirConnectionsClose) {
  // At 33,554,432 bytes this is far over MaxFileSize, which limits uploads; the file is written
  // straight into the store's directory instead.
  const std::string item(32 << 20, 'd');  // more than loopback buffers hold
  { std::ofstream(items_ / kBigId) << item; }
  const std::string body(200000, 'u');
  const std::string request = BuildRequest("POST", "/upload", body);
  // Cuts the request 100,000 bytes before its end: the first part carries the head and half of the
  // body, and the other half goes out only after the stop.
  const size_t half = request.size() - body.size() / 2;
  Serve();
  RawConnection upload(listener_.port());
  ASSERT_TRUE(upload.Send(request.substr(0, half)));
  RawConnection download(listener_.port());
  ASSERT_TRUE(download.Send(BuildRequest("GET", std::string("/download/") + kBigId)));
  // Both waits must pass before the stop. A connection whose request had not begun could be closed
  // as idle, and the test would then check the wrong case.
  ASSERT_TRUE(Eventually([&] { return ListDir(incoming_).size() == 1; })) << "upload began";
  ASSERT_TRUE(Eventually([&] { return !std::filesystem::exists(items_ / kBigId); }))
      << "download began";

  listener_.Stop(kAmpleGrace);
  // Checked while the upload still lacks half its body, so the port has to close without waiting
  // for the requests in flight.
  EXPECT_TRUE(Refusing());
  ASSERT_TRUE(upload.Send(request.substr(half)));
  HttpReply stored = upload.ReadReply();
  EXPECT_EQ(200, stored.status);
  EXPECT_EQ("close", stored.Header("Connection"));
  EXPECT_TRUE(upload.ReadUntilClosed());
  HttpReply delivered = download.ReadReply();
  EXPECT_EQ(200, delivered.status);
  EXPECT_TRUE(delivered.body == item) << "the item arrived cut short";
  EXPECT_TRUE(download.ReadUntilClosed());

  StopTally tally = Ended();
  EXPECT_EQ(2u, tally.finished);
  EXPECT_EQ(0u, tally.cut_off);
  // The reply's body is the new item's ID, which is also its file name. The big item is absent
  // because its download consumed it.
  EXPECT_THAT(ListDir(items_), ElementsAre(".tavrin-incoming", stored.body));
  EXPECT_THAT(ListDir(incoming_), IsEmpty());
}

TEST_F(ListenerStopTest, ConnectionsStillBusyWhenTheGraceRunsOutAreCutOff) {
  Serve();
  RawConnection upload(listener_.port());
  // Announces 5000 bytes but sends 1000, so the server keeps waiting for the other 4000 and the
  // request cannot finish within any grace.
  ASSERT_TRUE(upload.Send(
      BuildRequest("POST", "/upload", std::string(1000, 'u'), {"Content-Length: 5000"}, false)));
  ASSERT_TRUE(Eventually([&] { return ListDir(incoming_).size() == 1; })) << "upload began";

  listener_.Stop(10ms);
  std::string rest;
  EXPECT_TRUE(upload.ReadUntilClosed(&rest));
  EXPECT_EQ("", rest) << "no reply";
  StopTally tally = Ended();
  EXPECT_EQ(0u, tally.finished);
  EXPECT_EQ(1u, tally.cut_off);
  // (on the store's threads, just after the connection ends)
  EXPECT_TRUE(Eventually([&] { return ListDir(incoming_).empty(); }))
      << "the temporary file is removed";
  EXPECT_THAT(ListDir(items_), ElementsAre(".tavrin-incoming")) << "and nothing is stored";
}

// The expected class separates failures that concern one connection, a lack of descriptors or
// memory, and a listening socket that can no longer be used. Only EBADF, EINVAL and ENOTSOCK fall
// in the last class here.
TEST(ClassifyAcceptFailureTest, OnlyAnUnusableListeningSocketEndsServing) {
  struct Case {
    int error;
    AcceptFailure expected;
  };
  const Case cases[] = {
      {ECONNABORTED, AcceptFailure::kPeer},  {ECONNRESET, AcceptFailure::kPeer},
      {ENETUNREACH, AcceptFailure::kPeer},   {EHOSTUNREACH, AcceptFailure::kPeer},
      {ENETDOWN, AcceptFailure::kPeer},      {EPROTO, AcceptFailure::kPeer},
      {ETIMEDOUT, AcceptFailure::kPeer},     {EPERM, AcceptFailure::kPeer},
      {EMFILE, AcceptFailure::kShortage},    {ENFILE, AcceptFailure::kShortage},
      {ENOBUFS, AcceptFailure::kShortage},   {ENOMEM, AcceptFailure::kShortage},
      {EBADF, AcceptFailure::kListening},    {EINVAL, AcceptFailure::kListening},
      {ENOTSOCK, AcceptFailure::kListening},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, ClassifyAcceptFailure({c.error, boost::system::system_category()}))
        << std::strerror(c.error);
  }
}

TEST(RunCatchingTest, AHandlerThatThrowsLeavesTheOthersRunning) {
  boost::asio::io_context context;
  std::vector<int> ran;
  boost::asio::post(context, [&] { ran.push_back(1); });
  boost::asio::post(context, [] { throw std::bad_alloc(); });
  boost::asio::post(context, [&] { ran.push_back(3); });
  ::testing::internal::CaptureStderr();
  // An exception from a handler leaves io_context::run, so the context has to be run again for the
  // third task to execute. All three are queued beforehand, and the call returns once none remain.
  RunCatching(context);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(ran, ElementsAre(1, 3));
  EXPECT_THAT(log, ::testing::HasSubstr("Connection failed: std::bad_alloc"));
}

TEST(ListenTest, ListensOnTheAddressGivenOnly) {
  FilesystemStore store(testing::TempDir().path().string());
  const Config settings = DefaultConfig();
  metrics::RelayMetrics metrics;
  Listener listener(settings, store, 1, metrics);
  ASSERT_TRUE(listener.Listen("0", "127.0.0.1").ok());
  EXPECT_TRUE(RawConnection(listener.port(), "127.0.0.1").connected());
  EXPECT_FALSE(RawConnection(listener.port(), "::1").connected());

  // A second listener, so that the failed Listen is tried on one that has no socket yet.
  Listener bad(settings, store, 1, metrics);
  Status refused = bad.Listen("0", "not-an-address");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ("listen tcp not-an-address:0: invalid address", refused.message());
}

}  // namespace
}  // namespace tavrin::server
