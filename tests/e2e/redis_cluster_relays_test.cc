// Relays on a three-master Redis Cluster: items spread over every master and are handed out
// once whichever relay is asked, while slots move between masters and while a master dies
// and its replica takes over.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/raw_http.h"
#include "support/redis_cluster.h"
#include "support/relay.h"
#include "support/request_stream.h"
#include "support/subprocess.h"

namespace tavrin::testing {
namespace {

// Every acknowledged item came out exactly once, whole.
void ExpectEachOnce(Tally& tally) {
  EXPECT_EQ(0, tally.Unexpected()) << ::testing::PrintToString(tally.statuses);
  for (const auto& [id, body] : tally.stored) EXPECT_EQ(1, tally.delivered[id]) << id;
  EXPECT_EQ(tally.stored.size(), tally.delivered.size());
}

class ClusterRelaysTest : public ::testing::TestWithParam<size_t> {
 protected:
  RedisCluster cluster_;
  Relay a_{StreamingRelayOn(cluster_.url())};
  Relay b_{StreamingRelayOn(cluster_.url())};
};

TEST_P(ClusterRelaysTest, ItemsSpreadOverEveryMasterEachInOneSlotAndComeOutOnce) {
  ASSERT_TRUE(cluster_.ready() && a_.ready() && b_.ready());
  auto some_master_empty = [&] {
    for (const auto& keys : cluster_.KeysByMaster("tavrin:*")) {
      if (keys.empty()) return true;
    }
    return false;
  };
  // IDs are random, so one master in three misses all of a dozen items about twice in a
  // hundred runs: items go up until each master holds one, within a bound that a fair
  // spread misses about once in 10^17 runs.
  std::map<std::string, std::string> items;
  for (int i = 0; i < 100 && (i < 12 || some_master_empty()); ++i) {
    std::string body = Body(GetParam(), i);
    HttpReply reply = Exchange((i % 2 ? a_ : b_).port(), "POST", "/upload", body);
    ASSERT_EQ(200, reply.status) << reply.body;
    items[reply.body] = body;
  }
  for (const auto& keys : cluster_.KeysByMaster("tavrin:*")) EXPECT_FALSE(keys.empty());

  for (const auto& [id, body] : items) {
    HttpReply fetched = Exchange(a_.port(), "GET", "/download/" + id);
    EXPECT_EQ(200, fetched.status);
    EXPECT_TRUE(fetched.body == body) << id;
    EXPECT_EQ(404, Exchange(b_.port(), "GET", "/download/" + id).status);
  }
  EXPECT_TRUE(Eventually([&] {
    for (const auto& keys : cluster_.KeysByMaster("tavrin:*")) {
      if (!keys.empty()) return false;
    }
    return true;
  }));
}

TEST_P(ClusterRelaysTest, OfTwentySimultaneousDownloadsOverBothRelaysExactlyOneGetsTheItem) {
  ASSERT_TRUE(cluster_.ready() && a_.ready() && b_.ready());
  std::string body = Body(GetParam(), 7);
  HttpReply uploaded = Exchange(b_.port(), "POST", "/upload", body);
  ASSERT_EQ(200, uploaded.status);
  Race race = RaceDownloads(a_.port(), b_.port(), uploaded.body, body);
  EXPECT_EQ(1, race.delivered);
  EXPECT_EQ(19, race.missing);
  EXPECT_EQ(0, race.other);
}

// redis-cli moves a thousand slots, keys and all, from one master to another while items
// go up and come down: the relays follow MOVED and ASK, and lose nothing.
TEST_P(ClusterRelaysTest, SlotsMovedDuringAStreamOfRequestsLoseNothing) {
  ASSERT_TRUE(cluster_.ready() && a_.ready() && b_.ready());
  std::vector<RedisServer*> masters = cluster_.Masters();
  auto id_of = [](RedisServer* node) {
    std::string id = node->Cli({"CLUSTER", "MYID"});
    return id.substr(0, id.find('\n'));
  };
  Tally tally;
  std::atomic<bool> stop{false};
  std::thread one([&] { Stream(a_.port(), b_.port(), GetParam(), 0, stop, tally); });
  std::thread two([&] { Stream(b_.port(), a_.port(), GetParam(), 50, stop, tally); });
  ASSERT_TRUE(Eventually([&] { return tally.Acknowledged() > 0; }));
  ProcessExit moved = Subprocess({FindProgram("redis-cli"), "--cluster", "reshard",
                                  "127.0.0.1:" + std::to_string(masters[0]->port()),
                                  "--cluster-from", id_of(masters[0]), "--cluster-to",
                                  id_of(masters[1]), "--cluster-slots", "1000", "--cluster-yes"})
                          .Wait();
  stop = true;
  one.join();
  two.join();
  EXPECT_EQ(0, moved.status) << moved.out << moved.err;
  ExpectEachOnce(tally);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ClusterRelaysTest,
                         ::testing::Values(size_t{1024}, kPiecewiseItemSize),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

// A master killed under a stream of requests: until its replica is promoted, requests for
// its slots are refused as unavailable, never failed as errors; afterwards they succeed, and
// no item comes out twice.
TEST(ClusterFailoverTest, AMasterKilledUnderRequestsIsReplacedByItsReplica) {
  RedisCluster cluster(3, 1);
  Relay a(StreamingRelayOn(cluster.url())), b(StreamingRelayOn(cluster.url()));
  ASSERT_TRUE(cluster.ready() && a.ready() && b.ready());
  Tally tally;
  EXPECT_TRUE(StreamThroughChange(
      a.port(), b.port(), [&] { cluster.Masters().front()->Kill(); },
      [&] { return cluster.AllOk() && cluster.Masters().size() == 3; }, tally));
  // A download streaming from the master at the moment it dies is cut short (the relay logs
  // it); every request that gets an answer gets 200, 404 or 503.
  tally.statuses.erase(0);
  EXPECT_EQ(0, tally.Unexpected()) << ::testing::PrintToString(tally.statuses);
  for (const auto& [id, times] : tally.delivered) EXPECT_EQ(1, times) << id;
}

}  // namespace
}  // namespace tavrin::testing
