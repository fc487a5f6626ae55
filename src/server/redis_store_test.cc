// What only the Redis store has to get right: an upload's pieces wait on Redis under a key
// of their own, with a short life, between the request's reads.
#include "server/redis_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "server/run_to_completion.h"
#include "support/eventually.h"
#include "support/redis_server.h"

namespace tavrin::server {
namespace {

using tavrin::testing::Eventually;

constexpr char kId[] = "0f8e4c2a-1b3d-4e5f-8a9b-0c1d2e3f4a5b";

// Lets every upload's incoming key expire at once, as it does on its own when a client is
// slower than the key's life between two pieces.
void ExpireIncomingKeys(tavrin::testing::RedisServer& server) {
  server.Cli({"EVAL",
              "for _, key in ipairs(redis.call('KEYS', ARGV[1])) do redis.call('PEXPIRE', key, 1) "
              "end return 1",
              "0", "tavrin:*:incoming"});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// An upload whose first pieces expired must fail: were the rest published, the item would
// be stored and its ID handed out without its beginning.
TEST(RedisStoreTest, AnUploadWhoseIncomingKeyExpiredBetweenPiecesIsRefused) {
  tavrin::testing::RedisServer server;
  ASSERT_TRUE(server.ready());
  redis::Client client(redis::ParseRedisUrl(server.url()).value());
  RedisStore store(client, "tavrin:", std::chrono::hours(1));
  ASSERT_TRUE(Eventually([&] { return client.connected(); }));
  const std::string piece(RedisStore::kPieceSize, 'p');

  // The key expires before the next piece, or after the last one and before the rest.
  for (int pieces_after_expiry : {1, 0}) {
    SCOPED_TRACE(pieces_after_expiry);
    Receiving receiving = RunToCompletion(store.Receive(std::nullopt));
    ASSERT_TRUE(receiving.status.ok()) << receiving.status.detail;
    IncomingItem& item = *receiving.item;
    ASSERT_TRUE(RunToCompletion(item.Append(piece)).ok());
    ExpireIncomingKeys(server);
    StoreStatus status;
    for (int i = 0; i < pieces_after_expiry && status.ok(); ++i) {
      status = RunToCompletion(item.Append(piece));
    }
    if (status.ok()) {
      ASSERT_TRUE(RunToCompletion(item.Append("the rest")).ok());
      status = RunToCompletion(item.Publish(kId, std::chrono::hours(1)));
    }
    EXPECT_EQ(StoreOutcome::kStorageError, status.outcome) << status.detail;
    receiving.item.reset();
    std::string head;
    EXPECT_EQ(StoreOutcome::kMissing, RunToCompletion(store.Take(kId, &head)).outcome);
    EXPECT_TRUE(Eventually([&] { return server.Cli({"DBSIZE"}) == "0\n"; }))
        << server.Cli({"KEYS", "*"});
  }
}

}  // namespace
}  // namespace tavrin::server
