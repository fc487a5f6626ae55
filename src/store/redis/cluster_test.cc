// The Cluster router against a real three-master Cluster: slots as the nodes count them,
// and commands that reach the master of their slot however the map changes under them.
#include "store/redis/cluster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/redis/command.h"
#include "store/redis/key_slot.h"
#include "store/run_to_completion.h"
#include "support/eventually.h"
#include "support/redis_cluster.h"

namespace tavrin::store::redis {
namespace {

using tavrin::testing::Eventually;
using tavrin::testing::RedisCluster;
using tavrin::testing::RedisServer;

// Keys whose slot hangs on the hash-tag rules: the first "{", the first "}" after it, and
// an empty tag hashing the whole key.
const std::vector<std::string> kKeys = {"",
                                        "foo",
                                        "123456789",
                                        "{user1000}.following",
                                        "{user1000}.followers",
                                        "a{}b",
                                        "{}{user}",
                                        "foo{bar}{zap}",
                                        "foo{{bar}}zap",
                                        "{bar",
                                        "bar}",
                                        "x{ba}r}",
                                        "tavrin:{0f8e4c2a-1b3d-4e5f-8a9b-0c1d2e3f4a5b}:claim:ff"};

TEST(KeySlotTest, FollowsTheHashTagRules) {
  EXPECT_EQ(12739, KeySlot("123456789"));  // CRC16/XMODEM 0x31C3
  EXPECT_EQ(KeySlot("user1000"), KeySlot("{user1000}.following"));
  EXPECT_EQ(KeySlot("bar"), KeySlot("foo{bar}{zap}"));
  EXPECT_EQ(KeySlot("{bar"), KeySlot("foo{{bar}}zap"));
  EXPECT_NE(KeySlot(""), KeySlot("a{}b"));
}

ClientOptions Quick() {
  ClientOptions options;
  options.call_timeout = std::chrono::milliseconds(1000);
  options.first_backoff = std::chrono::milliseconds(20);
  return options;
}

Result<Reply> Call(Cluster& cluster, const std::string& key, std::string command) {
  return RunToCompletion(cluster.Call(key, std::move(command)));
}

class ClusterTest : public ::testing::Test {
 protected:
  ClusterTest() : router_(ParseRedisSetup(cluster_.url()).value().nodes, Quick()) {
    EXPECT_TRUE(cluster_.ready());
    EXPECT_TRUE(Eventually([&] { return router_.complete(); }));
  }
  std::string Set(const std::string& key, const std::string& value) {
    Result<Reply> reply = Call(router_, key, FormatCommand({"SET", key, value}));
    return reply.ok() ? reply->text : reply.error();
  }
  std::string Get(const std::string& key) {
    Result<Reply> reply = Call(router_, key, FormatCommand({"GET", key}));
    return reply.ok() ? reply->text : reply.error();
  }
  // The node ID of a server, as the Cluster knows it.
  static std::string NodeId(RedisServer& node) {
    std::string id = node.Cli({"CLUSTER", "MYID"});
    return id.substr(0, id.find('\n'));
  }

  RedisCluster cluster_;
  Cluster router_;
};

TEST_F(ClusterTest, SlotsAgreeWithTheNodesAndEveryMasterGetsItsShare) {
  for (const std::string& key : kKeys) {
    EXPECT_EQ(std::to_string(KeySlot(key)) + "\n", cluster_.Cli({"CLUSTER", "KEYSLOT", key}))
        << key;
  }
  // Sent straight to the owner, a command is never redirected: the node that holds a key
  // is the one that owns its slot.
  for (int i = 0; i < 60; ++i) ASSERT_EQ("OK", Set("key" + std::to_string(i), "v"));
  for (auto& keys : cluster_.KeysByMaster()) EXPECT_FALSE(keys.empty());
}

// A slot moved by hand, as `redis-cli --cluster reshard` does it: while it migrates, a key
// not yet moved is served by its old master, a key that moved (or a new one) by the new one
// behind ASKING; once it has moved, MOVED sends every command to the new master.
TEST_F(ClusterTest, CommandsFollowASlotAsItMigrates) {
  const std::string stays = "{migrating}a", moves = "{migrating}b", fresh = "{migrating}c";
  ASSERT_EQ("OK", Set(stays, "1"));
  ASSERT_EQ("OK", Set(moves, "2"));
  const std::string slot = std::to_string(KeySlot(stays));
  std::vector<RedisServer*> masters = cluster_.Masters();
  RedisServer* from = nullptr;
  for (RedisServer* master : masters) {
    if (master->Cli({"CLUSTER", "COUNTKEYSINSLOT", slot}) == "2\n") from = master;
  }
  ASSERT_NE(nullptr, from);
  RedisServer* to = masters[0] == from ? masters[1] : masters[0];
  const std::string to_port = std::to_string(to->port());
  ASSERT_EQ("OK\n", to->Cli({"CLUSTER", "SETSLOT", slot, "IMPORTING", NodeId(*from)}));
  ASSERT_EQ("OK\n", from->Cli({"CLUSTER", "SETSLOT", slot, "MIGRATING", NodeId(*to)}));
  ASSERT_EQ("OK\n", from->Cli({"MIGRATE", "127.0.0.1", to_port, moves, "0", "5000"}));

  EXPECT_EQ("1", Get(stays));
  EXPECT_EQ("2", Get(moves));  // ASK
  EXPECT_EQ("OK", Set(fresh, "3"));
  EXPECT_EQ("2\n", to->Cli({"CLUSTER", "COUNTKEYSINSLOT", slot}));  // moves and fresh

  ASSERT_EQ("OK\n", from->Cli({"MIGRATE", "127.0.0.1", to_port, stays, "0", "5000"}));
  for (RedisServer* master : masters) {
    ASSERT_EQ("OK\n", master->Cli({"CLUSTER", "SETSLOT", slot, "NODE", NodeId(*to)}));
  }
  EXPECT_EQ("1", Get(stays));  // MOVED
  EXPECT_EQ("3", Get(fresh));
  EXPECT_EQ("0\n", from->Cli({"CLUSTER", "COUNTKEYSINSLOT", slot}));
}

}  // namespace
}  // namespace tavrin::store::redis
