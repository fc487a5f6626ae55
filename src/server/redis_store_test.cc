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

// A large item is streamed from its claim key, which must live as long as the download
// moves: a slow client on a long item must not lose its end to the key's expiry.
TEST(RedisStoreTest, AClaimedItemLivesAsLongAsItsDownloadKeepsReading) {
  tavrin::testing::RedisServer server;
  ASSERT_TRUE(server.ready());
  redis::Client client(redis::ParseRedisUrl(server.url()).value());
  RedisStore store(client, "tavrin:", std::chrono::hours(1));
  ASSERT_TRUE(Eventually([&] { return client.connected(); }));
  const std::string item(3 * RedisStore::kPieceSize, 'i');
  {
    Receiving receiving = RunToCompletion(store.Receive(std::nullopt));
    ASSERT_TRUE(receiving.status.ok()) << receiving.status.detail;
    for (size_t at = 0; at < item.size(); at += RedisStore::kPieceSize) {
      ASSERT_TRUE(RunToCompletion(receiving.item->Append(
                                      std::string_view(item).substr(at, RedisStore::kPieceSize)))
                      .ok());
    }
    ASSERT_TRUE(RunToCompletion(receiving.item->Publish(kId, std::chrono::hours(1))).ok());
  }
  std::string received;
  TakenItem taken = RunToCompletion(store.Take(kId, &received));
  ASSERT_EQ(StoreOutcome::kOk, taken.outcome);
  ASSERT_NE(nullptr, taken.rest);
  // The claim's life shortened to well under the time between two reads: each read must
  // give it its full life again.
  constexpr auto kShortLife = std::chrono::milliseconds(200);
  server.Cli({"EVAL",
              "for _, key in ipairs(redis.call('KEYS', ARGV[1])) do redis.call('PEXPIRE', key, "
              "ARGV[2]) end return 1",
              "0", "tavrin:*:claim:*", std::to_string(kShortLife.count())});
  std::string buffer(RedisStore::kPieceSize, '\0');
  for (;;) {
    Result<size_t> n = RunToCompletion(taken.rest->Read(buffer.data(), buffer.size()));
    ASSERT_TRUE(n.ok()) << n.error() << " after " << received.size() << " bytes";
    if (*n == 0) break;
    received.append(buffer.data(), *n);
    std::this_thread::sleep_for(2 * kShortLife);
  }
  EXPECT_EQ(item, received);
}

}  // namespace
}  // namespace tavrin::server
