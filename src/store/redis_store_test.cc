// What only the Redis store has to get right: an upload's pieces, and a large item while it
// is streamed out, wait on Redis under keys of their own with short lives.
#include "store/redis_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "store/run_to_completion.h"
#include "support/eventually.h"
#include "support/redis_server.h"

namespace tavrin::store {
namespace {

using tavrin::testing::Eventually;

constexpr char kId[] = "0f8e4c2a-1b3d-4e5f-8a9b-0c1d2e3f4a5b";

class RedisStoreTest : public ::testing::Test {
 protected:
  RedisStoreTest()
      : client_(redis::ParseRedisUrl(server_.url()).value()),
        store_(client_, "tavrin:", std::chrono::hours(1)) {
    EXPECT_TRUE(server_.ready());
    EXPECT_TRUE(Eventually([&] { return client_.connected(); }));
  }

  // Shortens the life of every key that matches pattern to `life`, as if that much were
  // all that was left of it.
  void ShortenLife(const std::string& pattern, std::chrono::milliseconds life) {
    server_.Cli({"EVAL",
                 "for _, key in ipairs(redis.call('KEYS', ARGV[1])) do "
                 "redis.call('PEXPIRE', key, ARGV[2]) end return 1",
                 "0", pattern, std::to_string(life.count())});
  }

  tavrin::testing::RedisServer server_;
  redis::Client client_;
  RedisStore store_;
};

// An upload whose first pieces expired must fail: were the rest published, the item would
// be stored and its ID handed out without its beginning.
TEST_F(RedisStoreTest, AnUploadWhoseIncomingKeyExpiredBetweenPiecesIsRefused) {
  const std::string piece(RedisStore::kPieceSize, 'p');
  // The key expires before the next piece, or after the last one and before the rest.
  for (int pieces_after_expiry : {1, 0}) {
    SCOPED_TRACE(pieces_after_expiry);
    auto receiving = RunToCompletion(store_.Receive(std::nullopt));
    ASSERT_TRUE(receiving.ok()) << receiving.detail;
    IncomingItem& item = *receiving.value;
    ASSERT_TRUE(RunToCompletion(item.Append(piece)).ok());
    // As it does on its own when a client is slower than the key's life.
    ShortenLife("tavrin:*:incoming", std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    StoreStatus status;
    for (int i = 0; i < pieces_after_expiry && status.ok(); ++i) {
      status = RunToCompletion(item.Append(piece));
    }
    if (status.ok()) {
      ASSERT_TRUE(RunToCompletion(item.Append("the rest")).ok());
      status = RunToCompletion(item.Publish(kId, std::chrono::hours(1)));
    }
    EXPECT_EQ(StoreOutcome::kStorageError, status.outcome) << status.detail;
    receiving.value.reset();
    std::string head;
    EXPECT_EQ(StoreOutcome::kMissing, RunToCompletion(store_.Take(kId, &head)).outcome);
    EXPECT_TRUE(Eventually([&] { return server_.Cli({"DBSIZE"}) == "0\n"; }))
        << server_.Cli({"KEYS", "*"});
  }
}

// A large item is streamed from its claim key, which must live as long as the download
// moves: a slow client on a long item must not lose its end to the key's expiry.
TEST_F(RedisStoreTest, AClaimedItemLivesAsLongAsItsDownloadKeepsReading) {
  const std::string item(3 * RedisStore::kPieceSize, 'i');
  {
    auto receiving = RunToCompletion(store_.Receive(std::nullopt));
    ASSERT_TRUE(receiving.ok()) << receiving.detail;
    for (size_t at = 0; at < item.size(); at += RedisStore::kPieceSize) {
      std::string_view piece = std::string_view(item).substr(at, RedisStore::kPieceSize);
      ASSERT_TRUE(RunToCompletion(receiving.value->Append(piece)).ok());
    }
    ASSERT_TRUE(RunToCompletion(receiving.value->Publish(kId, std::chrono::hours(1))).ok());
  }
  std::string received;
  StoreResult<TakenItem> taken = RunToCompletion(store_.Take(kId, &received));
  ASSERT_EQ(StoreOutcome::kOk, taken.outcome);
  ASSERT_NE(nullptr, taken.value.rest);
  // The claim's life shortened to well under the time between two reads: each read must
  // give it its full life again.
  constexpr auto kShortLife = std::chrono::milliseconds(200);
  ShortenLife("tavrin:*:claim:*", kShortLife);
  std::string buffer(RedisStore::kPieceSize, '\0');
  for (;;) {
    Result<size_t> n = RunToCompletion(taken.value.rest->Read(buffer.data(), buffer.size()));
    ASSERT_TRUE(n.ok()) << n.error() << " after " << received.size() << " bytes";
    if (*n == 0) break;
    received.append(buffer.data(), *n);
    std::this_thread::sleep_for(2 * kShortLife);
  }
  EXPECT_EQ(item, received);
}

}  // namespace
}  // namespace tavrin::store
