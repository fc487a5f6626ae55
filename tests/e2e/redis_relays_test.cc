// Several relays on one Redis: items cross relays, each is handed out once whichever relay
// is asked, Redis alone expires them, and neither a lost Redis nor a killed relay leaves a
// partial item behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include "support/drop_client.h"
#include "support/eventually.h"
#include "support/item_ids.h"
#include "support/raw_http.h"
#include "support/redis_server.h"
#include "support/relay.h"
#include "support/reply_checks.h"
#include "support/request_stream.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace tavrin::testing {
namespace {

RelayOptions OnRedis(const RedisServer& redis, std::string retention = "24h") {
  RelayOptions options;
  options.redis_url = redis.url();
  options.retention = std::move(retention);
  return options;
}

class TwoRelaysTest : public ::testing::TestWithParam<size_t> {
 protected:
  RedisServer redis_;
  Relay a_{OnRedis(redis_)};
  Relay b_{OnRedis(redis_)};
};

TEST_P(TwoRelaysTest, AnItemUploadedThroughOneIsFetchedOnceThroughTheOther) {
  ASSERT_TRUE(redis_.ready() && a_.ready() && b_.ready());
  std::string body(GetParam(), 'q');
  for (size_t i = 0; i < body.size(); i += 7) body[i] = static_cast<char>('a' + i % 26);
  std::string id = UploadItem(a_, body);
  ASSERT_TRUE(IsMintedItemId(id)) << id;

  HttpReply fetched = Exchange(b_.port(), "GET", "/download/" + id);
  EXPECT_EQ(200, fetched.status);
  EXPECT_TRUE(fetched.body == body) << "got " << fetched.body.size() << " bytes";
  EXPECT_EQ(404, Exchange(a_.port(), "GET", "/download/" + id).status);
  EXPECT_EQ(404, Exchange(b_.port(), "GET", "/download/" + id).status);
  EXPECT_TRUE(Eventually([&] { return redis_.Cli({"DBSIZE"}) == "0\n"; }));
}

TEST_P(TwoRelaysTest, OfTwentySimultaneousDownloadsOverBothRelaysExactlyOneGetsTheItem) {
  ASSERT_TRUE(redis_.ready() && a_.ready() && b_.ready());
  std::string body(GetParam(), 'z');
  std::string id = UploadItem(b_, body);
  ASSERT_TRUE(IsMintedItemId(id));

  Race race = RaceDownloads(a_.port(), b_.port(), id, body);
  EXPECT_EQ(1, race.delivered);
  EXPECT_EQ(19, race.missing);
  EXPECT_EQ(0, race.other);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TwoRelaysTest, ::testing::Values(size_t{1024}, kPiecewiseItemSize),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

TEST(RedisRelayTest, RedisAloneExpiresItemsAtTheRetention) {
  RedisServer redis;
  Relay relay(OnRedis(redis, "1s"));
  ASSERT_TRUE(redis.ready() && relay.ready());
  std::string small = UploadItem(relay, "soon gone");
  // Read before the large upload, which on a loaded machine may outlast the retention.
  std::string ttl = redis.Cli({"PTTL", "tavrin:{" + small + "}:item"});
  EXPECT_GT(std::stoi(ttl), 0);
  EXPECT_LE(std::stoi(ttl), 1000);
  std::string large = UploadItem(relay, std::string(kPiecewiseItemSize, 'l'));
  EXPECT_TRUE(Eventually([&] { return redis.Cli({"DBSIZE"}) == "0\n"; }));
  EXPECT_EQ(404, Exchange(relay.port(), "GET", "/download/" + small).status);
  EXPECT_EQ(404, Exchange(relay.port(), "GET", "/download/" + large).status);
}

// The lifetime `send -expire` asks for becomes the item's Redis expiry, below the
// retention; an item sent without one keeps the retention.
TEST(RedisRelayTest, AnItemSentWithAnExpiryIsGoneAtItsExpiry) {
  RedisServer redis;
  Relay relay(OnRedis(redis));
  TempDir sender, receiver;
  ASSERT_TRUE(redis.ready() && relay.ready());
  const std::string file = sender.Write("note.txt", "meet at noon").string();
  auto send = [&](const std::vector<std::string>& flags) {
    ProcessExit sent = RunSend(relay.url(), file, In(sender), flags);
    EXPECT_EQ(0, sent.status) << sent.out;
    return DropIn(sent.out);
  };
  const Drop short_lived = send({"-expire", "1s"});
  const Drop plain = send({});
  const std::string short_key = "tavrin:{" + short_lived.id + "}:item";
  EXPECT_LE(std::stoi(redis.Cli({"PTTL", short_key})), 1000);
  EXPECT_GT(std::stoi(redis.Cli({"PTTL", "tavrin:{" + plain.id + "}:item"})), 3600 * 1000);

  EXPECT_TRUE(Eventually([&] { return redis.Cli({"EXISTS", short_key}) == "0\n"; }));
  ProcessExit gone = RunGet(relay.url(), short_lived.id, short_lived.key, In(receiver));
  EXPECT_EQ(1, gone.status);
  EXPECT_EQ("Connecting to Dead Drop...\nError: File not found, expired, or already retrieved.\n",
            gone.out);
  ProcessExit got = RunGet(relay.url(), plain.id, plain.key, In(receiver));
  EXPECT_EQ(0, got.status) << got.out;
  EXPECT_EQ("meet at noon", ReadFileOrMissing(receiver / "downloaded_note.txt"));
}

TEST(RedisRelayTest, WithRedisGoneRequestsGet503AndNoPartialItemAppears) {
  // Kept on disk at every write, so that what Redis had acknowledged comes back with it.
  RedisServer redis({"--appendonly", "yes", "--appendfsync", "always"});
  Relay a(OnRedis(redis));
  Relay b(OnRedis(redis));
  ASSERT_TRUE(redis.ready() && a.ready() && b.ready());
  const std::string body(kPiecewiseItemSize, 'p');

  std::atomic<bool> stop{false};
  std::atomic<int> stored[2] = {0, 0}, unavailable{0}, broken{0};
  std::vector<std::thread> load;
  for (int r = 0; r < 2; ++r) {
    load.emplace_back([&, r] {
      Relay& relay = r == 0 ? a : b;
      while (!stop.load()) {
        HttpReply reply = Exchange(relay.port(), "POST", "/upload", body);
        if (reply.status == 200) ++stored[r];
        if (reply.status == 503) ++unavailable;
        if (reply.status != 200 && reply.status != 503) ++broken;
      }
    });
  }
  // Redis goes while both relays are busy storing.
  EXPECT_TRUE(Eventually([&] { return stored[0].load() > 0 && stored[1].load() > 0; }));
  redis.Kill();
  EXPECT_TRUE(Eventually([&] { return unavailable.load() > 2; }));
  EXPECT_EQ(503, Exchange(a.port(), "GET", "/download/" + std::string(kUnknownItemId)).status);
  stop = true;
  for (auto& thread : load) thread.join();
  EXPECT_EQ(0, broken.load());

  ASSERT_TRUE(redis.Start());
  for (const std::string& key : ScanKeys(redis, "tavrin:*:item")) {
    EXPECT_EQ(std::to_string(body.size()) + "\n", redis.Cli({"STRLEN", key})) << key;
  }
  for (const std::string& key : ScanKeys(redis, "tavrin:*:incoming")) {
    EXPECT_GT(std::stoi(redis.Cli({"PTTL", key})), 0) << key;
  }
  std::string id;
  ASSERT_TRUE(Eventually([&] {
    id = Exchange(b.port(), "POST", "/upload", "back again").body;
    return IsMintedItemId(id);
  }));
  // Each relay reconnects on its own backoff; a 503 leaves the item in place.
  HttpReply fetched;
  EXPECT_TRUE(Eventually([&] {
    fetched = Exchange(a.port(), "GET", "/download/" + id);
    return fetched.status != 503;
  }));
  EXPECT_EQ(200, fetched.status);
  EXPECT_EQ("back again", fetched.body);
}

// A stalled Redis reads the calls the relay gave up on when it wakes: none of them may then
// burn an item its downloader was told is unavailable, or store an upload that was refused.
TEST(RedisRelayTest, RequestsAnswered503DuringAStallChangeNothingWhenRedisWakes) {
  RedisServer redis;
  Relay relay(OnRedis(redis));
  ASSERT_TRUE(redis.ready() && relay.ready());
  const std::string small = "kept through the stall", large(kPiecewiseItemSize, 'L');
  const std::string small_id = UploadItem(relay, small), large_id = UploadItem(relay, large);

  redis.Pause();
  std::vector<int> statuses(5);
  std::vector<std::thread> requests;
  requests.emplace_back(
      [&] { statuses[0] = Exchange(relay.port(), "GET", "/download/" + small_id).status; });
  requests.emplace_back(
      [&] { statuses[1] = Exchange(relay.port(), "GET", "/download/" + large_id).status; });
  for (size_t i = 2; i < statuses.size(); ++i) {
    requests.emplace_back(
        [&, i] { statuses[i] = Exchange(relay.port(), "POST", "/upload", "refused").status; });
  }
  for (auto& request : requests) request.join();
  redis.Resume();
  EXPECT_EQ(std::vector<int>(statuses.size(), 503), statuses);

  const std::pair<std::string, std::string> kept[] = {{small_id, small}, {large_id, large}};
  for (const auto& item : kept) {
    HttpReply fetched;
    ASSERT_TRUE(Eventually([&] {
      fetched = Exchange(relay.port(), "GET", "/download/" + item.first);
      return fetched.status != 503;
    }));
    EXPECT_EQ(200, fetched.status) << item.first << " was burned during the stall";
    EXPECT_TRUE(fetched.body == item.second) << fetched.body.size() << " bytes";
  }
  EXPECT_EQ(std::vector<std::string>{}, ScanKeys(redis, "tavrin:*:item"));
}

// With Redis gone every request is refused at once; the log says so once a second at most.
TEST(RedisRelayTest, RefusalsForOneOutageAreFoldedInTheLog) {
  RedisServer redis;
  RelayOptions options = OnRedis(redis);
  // Hundreds of uploads from one address: its upload rate must not answer them first.
  options.extra_config = "\"upload_rate\":0";
  Relay relay(options);
  ASSERT_TRUE(redis.ready() && relay.ready());
  redis.Kill();
  ASSERT_TRUE(
      Eventually([&] { return Exchange(relay.port(), "POST", "/upload", "x").status == 503; }));
  const auto started = std::chrono::steady_clock::now();
  constexpr int kRefused = 300;
  for (int i = 0; i < kRefused; ++i) {
    ASSERT_EQ(503, Exchange(relay.port(), i % 2 ? "POST" : "GET",
                            i % 2 ? "/upload" : "/download/" + std::string(kUnknownItemId), "x")
                       .status);
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  std::string err = relay.Stop(SIGTERM).err;
  size_t lines = 0;
  for (size_t at = err.find("Store unavailable: "); at != std::string::npos;
       at = err.find("Store unavailable: ", at + 1)) {
    ++lines;
  }
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, static_cast<size_t>(seconds.count()) + 3) << err;
}

// The item is burned once its first bytes are out; a stall before the rest must show in the
// log beside the retrieval, which alone would read as a success.
TEST(RedisRelayTest, ADownloadCutShortByAStallLogsTheFailure) {
  RedisServer redis;
  Relay relay(OnRedis(redis));
  ASSERT_TRUE(redis.ready() && relay.ready());
  const std::string body(8 << 20, 'c');  // far more than loopback buffers hold unread
  const std::string id = UploadItem(relay, body);
  RawConnection download(relay.port());
  ASSERT_TRUE(download.Send(BuildRequest("GET", "/download/" + id)));
  ASSERT_TRUE(relay.process().WaitForOutput("Item retrieved and burned: " + id,
                                            std::chrono::seconds(10), true));
  redis.Pause();
  std::string received;
  EXPECT_TRUE(download.ReadUntilClosed(&received));
  redis.Resume();
  EXPECT_LT(received.size(), body.size());
  EXPECT_TRUE(relay.process().WaitForOutput("Download cut short: " + id + ": Redis unavailable",
                                            std::chrono::seconds(10), true))
      << relay.process().ErrSoFar();
}

// A socket URL carries the password and the database; neither the banner nor the log shows
// the password.
TEST(RedisRelayTest, ASocketUrlCarriesPasswordAndDatabase) {
  RedisServer redis({"--requirepass", "hunter2"});
  ASSERT_TRUE(redis.ready());
  RelayOptions options;
  options.redis_url = "unix://:hunter2@" + redis.socket_path() + "?db=2";
  Relay relay(options);
  ASSERT_TRUE(relay.ready());
  std::string id = UploadItem(relay, "over the socket");
  EXPECT_EQ("1\n", redis.Cli({"-a", "hunter2", "--no-auth-warning", "-n", "2", "DBSIZE"}));
  EXPECT_EQ("over the socket", Exchange(relay.port(), "GET", "/download/" + id).body);
  ProcessExit ended = relay.Stop(SIGTERM);
  EXPECT_NE(std::string::npos,
            ended.out.find("Storage: unix://:***@" + redis.socket_path() + "?db=2"))
      << ended.out;
  EXPECT_EQ(std::string::npos, (ended.out + ended.err).find("hunter2"));
}

TEST(RedisRelayTest, ARelayKilledMidUploadLeavesNoItemAndOnlyAnExpiringIncomingKey) {
  RedisServer redis;
  Relay relay(OnRedis(redis));
  ASSERT_TRUE(redis.ready() && relay.ready());
  RawConnection upload(relay.port());
  std::string half(kPiecewiseItemSize, 'h');
  ASSERT_TRUE(upload.Send(BuildRequest("POST", "/upload", {}, {"Content-Length: 2097152"}, false)));
  ASSERT_TRUE(upload.Send(half));
  ASSERT_TRUE(Eventually([&] { return !ScanKeys(redis, "tavrin:*:incoming").empty(); }));

  relay.Stop(SIGKILL);
  EXPECT_TRUE(ScanKeys(redis, "tavrin:*:item").empty());
  for (const std::string& key : ScanKeys(redis, "tavrin:*:incoming")) {
    int ttl = std::stoi(redis.Cli({"PTTL", key}));
    EXPECT_GT(ttl, 0) << key;
    EXPECT_LE(ttl, 120000) << key;
  }
}

TEST(RedisRelayTest, StartsWithoutRedisAnswers503AndNeverShowsThePassword) {
  RedisServer redis({"--user", "relay", "on", ">hunter2", "~*", "+@all"});
  ASSERT_TRUE(redis.ready());
  redis.Kill();
  RelayOptions options;
  options.redis_url = "redis://relay:hunter2@127.0.0.1:" + std::to_string(redis.port());
  Relay relay(options);
  ASSERT_TRUE(relay.ready());
  EXPECT_EQ(503, Exchange(relay.port(), "POST", "/upload", "x").status);
  EXPECT_EQ(503, Exchange(relay.port(), "GET", "/download/" + std::string(kUnknownItemId)).status);

  ASSERT_TRUE(redis.Start());
  EXPECT_TRUE(
      Eventually([&] { return Exchange(relay.port(), "POST", "/upload", "x").status == 200; }));
  ProcessExit ended = relay.Stop(SIGTERM);
  EXPECT_NE(std::string::npos, ended.out.find("Storage: redis://relay:***@127.0.0.1:"))
      << ended.out;
  EXPECT_NE(std::string::npos, ended.err.find("unavailable")) << ended.err;
  EXPECT_NE(std::string::npos, ended.err.find("answers again")) << ended.err;
  EXPECT_EQ(std::string::npos, (ended.out + ended.err).find("hunter2"));
}

TEST(RedisRelayTest, WarnsWhenRedisMayEvictItems) {
  RedisServer redis({"--maxmemory-policy", "allkeys-lru"});
  Relay relay(OnRedis(redis));
  ASSERT_TRUE(redis.ready() && relay.ready());
  EXPECT_TRUE(relay.process().WaitForOutput("set maxmemory-policy noeviction",
                                            std::chrono::seconds(10), true))
      << relay.process().ErrSoFar();
}

TEST(RedisRelayTest, AnUnparsableUrlStopsTheRelayWithOneLineNamingTheFile) {
  TempDir dir;
  auto config = dir.Write("tavrin.json", "{\"redis_url\":\"redis://:hunter2@host:port\"}");
  ProcessExit ended = RunTavrin({"server", "-config", config.string()});
  EXPECT_EQ(1, ended.status);
  EXPECT_NE(std::string::npos, ended.err.find("Config file " + config.string() + ": \"redis_url\""))
      << ended.err;
  EXPECT_EQ(1, std::count(ended.err.begin(), ended.err.end(), '\n')) << ended.err;
  EXPECT_EQ(std::string::npos, ended.err.find("hunter2"));
}

}  // namespace
}  // namespace tavrin::testing
