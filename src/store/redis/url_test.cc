/*
 * Checks how Redis URLs are parsed into addresses and written back for display. Tables of cases
 * feed parameterized tests: plain TCP and socket URLs go through ParseRedisUrl, while Cluster,
 * Sentinel and refused URLs go through ParseRedisSetup. An accepted result is compared part by
 * part and then passed to Redacted, so one row pins both the parse and the text that may be shown.
 * A refused row checks that the error message leaves out a marker password. The tests share no
 * state and can run in any order.
 */
#include "store/redis/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin::store::redis {
namespace {

// The rows fill these fields by position, so swapping two string members here would still compile
// but change what each row expects.
struct GoodUrl {
  std::string url;
  std::string host;
  uint16_t port;
  std::string socket_path;
  std::string user;
  // Expected after percent-decoding: "p%40ss" in the URL is "p@ss" here.
  std::string password;
  int db;
  // Not always the input with its password masked: a missing port is written out as 6379, and a
  // database of 0 or a bare trailing "/" is dropped.
  std::string redacted;
};

class GoodUrlTest : public ::testing::TestWithParam<GoodUrl> {};

TEST_P(GoodUrlTest, ParsesEveryPartAndRedactsThePassword) {
  const GoodUrl& want = GetParam();
  Result<RedisAddress> got = ParseRedisUrl(want.url);
  // Stops the test on a failed parse, because the checks below read the address inside got.
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(want.host, got->host);
  EXPECT_EQ(want.port, got->port);
  EXPECT_EQ(want.socket_path, got->socket_path);
  EXPECT_EQ(want.user, got->user);
  EXPECT_EQ(want.password, got->password);
  EXPECT_EQ(want.db, got->db);
  EXPECT_EQ(want.redacted, Redacted(*got));
}

// User info ends at the last "@" before the host or path: "u:a@b@h:1" gives password "a@b" and
// host "h". Socket rows expect port 6379 because the field keeps its default.
INSTANTIATE_TEST_SUITE_P(
    Urls, GoodUrlTest,
    ::testing::Values(
        GoodUrl{"redis://127.0.0.1:6380", "127.0.0.1", 6380, "", "", "", 0,
                "redis://127.0.0.1:6380"},
        GoodUrl{"redis://cache.internal", "cache.internal", 6379, "", "", "", 0,
                "redis://cache.internal:6379"},
        GoodUrl{"redis://:s3cret@h:1/2", "h", 1, "", "", "s3cret", 2, "redis://:***@h:1/2"},
        GoodUrl{"redis://relay:p%40ss@h:7000/", "h", 7000, "", "relay", "p@ss", 0,
                "redis://relay:***@h:7000"},
        GoodUrl{"redis://u:a@b@h:1", "h", 1, "", "u", "a@b", 0, "redis://u:***@h:1"},
        GoodUrl{"redis://[::1]:6390/3", "::1", 6390, "", "", "", 3, "redis://[::1]:6390/3"},
        GoodUrl{"unix:///run/redis/redis.sock", "", 6379, "/run/redis/redis.sock", "", "", 0,
                "unix:///run/redis/redis.sock"},
        GoodUrl{"unix://:s3cret@/run/r.sock", "", 6379, "/run/r.sock", "", "s3cret", 0,
                "unix://:***@/run/r.sock"},
        GoodUrl{"unix://relay:p%2Fa@b@/run/r.sock?db=2", "", 6379, "/run/r.sock", "relay", "p/a@b",
                2, "unix://relay:***@/run/r.sock?db=2"},
        GoodUrl{"unix://relay@/run/r.sock?db=0", "", 6379, "/run/r.sock", "relay", "", 0,
                "unix://relay@/run/r.sock"},
        GoodUrl{"unix:///run/r.sock?db=15", "", 6379, "/run/r.sock", "", "", 15,
                "unix:///run/r.sock?db=15"}));

class BadUrlTest : public ::testing::TestWithParam<std::string> {};

TEST_P(BadUrlTest, IsRefusedWithoutRepeatingThePassword) {
  Result<RedisSetup> got = ParseRedisSetup(GetParam());
  ASSERT_FALSE(got.ok());
  // Means something only for rows that contain "hunter2"; a new row with a password should use
  // that word.
  EXPECT_EQ(std::string::npos, got.error().find("hunter2")) << got.error();
}

// A Cluster's seeds, or Sentinels and the name of their master.
struct NodesUrl {
  std::string url;
  std::string master_name;         // empty for a Cluster
  std::vector<std::string> nodes;  // host:port
  std::string user, password;
  int db;
  std::string redacted;
};

class NodesUrlTest : public ::testing::TestWithParam<NodesUrl> {};

TEST_P(NodesUrlTest, NamesEveryNodeWithTheSameCredentials) {
  const NodesUrl& want = GetParam();
  Result<RedisSetup> got = ParseRedisSetup(want.url);
  ASSERT_TRUE(got.ok()) << got.error();
  // An empty master_name in the row also says that the URL names a Cluster.
  EXPECT_EQ(want.master_name.empty(), got->cluster);
  EXPECT_EQ(want.master_name, got->master_name);
  std::vector<std::string> nodes;
  for (const RedisAddress& node : got->nodes) {
    nodes.push_back(HostPort(node));
    EXPECT_EQ(want.user, node.user);
    EXPECT_EQ(want.password, node.password);
    EXPECT_EQ(want.db, node.db);
  }
  // Compares order as well as content, so nodes must come out as the URL lists them.
  EXPECT_EQ(want.nodes, nodes);
  EXPECT_EQ(want.redacted, Redacted(*got));
}

// In the second row the commas before the last "@" belong to the password, so "p%2C@w,rd" decodes
// to "p,@w,rd" and only "a:7000,[::1]:7001,b" is split into nodes. Without a port, a Cluster node
// gets 6379 and a Sentinel 26379.
INSTANTIATE_TEST_SUITE_P(
    Urls, NodesUrlTest,
    ::testing::Values(
        NodesUrl{"redis+cluster://h", "", {"h:6379"}, "", "", 0, "redis+cluster://h:6379"},
        NodesUrl{"redis+cluster://u:p%2C@w,rd@a:7000,[::1]:7001,b",
                 "",
                 {"a:7000", "[::1]:7001", "b:6379"},
                 "u",
                 "p,@w,rd",
                 0,
                 "redis+cluster://u:***@a:7000,[::1]:7001,b:6379"},
        NodesUrl{"redis+sentinel://s1,s2:26380/items",
                 "items",
                 {"s1:26379", "s2:26380"},
                 "",
                 "",
                 0,
                 "redis+sentinel://s1:26379,s2:26380/items"},
        NodesUrl{"redis+sentinel://:p@ss@s1/items/2",
                 "items",
                 {"s1:26379"},
                 "",
                 "p@ss",
                 2,
                 "redis+sentinel://:***@s1:26379/items/2"}));

// A single-server URL must also pass through ParseRedisSetup, giving exactly one node and the same
// redacted text as that address alone.
TEST(RedisSetupTest, OneServerIsNoCluster) {
  Result<RedisSetup> got = ParseRedisSetup("unix://:pw@/r.sock?db=3");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_FALSE(got->cluster);
  ASSERT_EQ(1u, got->nodes.size());
  EXPECT_EQ("unix://:***@/r.sock?db=3", Redacted(*got));
}

// Ports 0 and 65536 lie just outside the range on either side. A Cluster URL may not name even
// database 0, and an empty entry in a node list, as after "a:1,", fails the whole URL.
INSTANTIATE_TEST_SUITE_P(
    Urls, BadUrlTest,
    ::testing::Values("", "http://h:1", "redis://", "redis://:hunter2@",
                      "redis://:hunter2@h:", "redis://:hunter2@h:0", "redis://:hunter2@h:65536",
                      "redis://h:12x", "redis://:hunter2%zz@h:1", "redis://:hunter2%4@h:1",
                      "redis://h:1/db", "redis://h:1/-1", "redis://[::1", "redis://[::1]x",
                      "redis://h\n:1", "unix://", "unix://relative.sock", "unix://:hunter2@",
                      "unix://:hunter2@relative.sock", "unix://:hunter2%zz@/r.sock",
                      "unix://:hunter2@/", "unix://:hunter2@/r.sock?db=x",
                      "unix://:hunter2@/r.sock?database=1", "unix://:hunter2@/r.sock?db=-1",
                      "redis+cluster://", "redis+cluster://:hunter2@a:1,", "redis+cluster://a:1/0",
                      "redis+cluster://:hunter2@a:1,b:0", "redis+cluster://:hunter2@a:1,,b:2",
                      "redis+cluster:///r.sock", "redis+sentinel://:hunter2@s1",
                      "redis+sentinel://:hunter2@s1/", "redis+sentinel://:hunter2@s1/items/x",
                      "redis+sentinel://:hunter2@/items"));

}  // namespace
}  // namespace tavrin::store::redis
