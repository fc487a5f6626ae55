// Relays on a master that Sentinels watch: when the master dies and the Sentinels promote
// its replica, the relays follow, refusing requests as unavailable only meanwhile.
#include <gtest/gtest.h>

#include "support/redis_sentinels.h"
#include "support/relay.h"
#include "support/request_stream.h"

namespace tavrin::testing {
namespace {

TEST(SentinelRelaysTest, AFailoverUnderRequestsIsFollowedAndNothingComesOutTwice) {
  RedisSentinels redis;
  ASSERT_TRUE(redis.ready());
  Relay a(StreamingRelayOn(redis.url())), b(StreamingRelayOn(redis.url()));
  ASSERT_TRUE(a.ready() && b.ready());
  Tally tally;
  EXPECT_TRUE(StreamThroughChange(
      a.port(), b.port(), [&] { redis.master().Kill(); },
      [&] { return redis.NamedMasterPort() == redis.replica().port(); }, tally));
  EXPECT_EQ(0, tally.Unexpected());
  for (const auto& [id, times] : tally.delivered) EXPECT_EQ(1, times) << id;
}

}  // namespace
}  // namespace tavrin::testing
