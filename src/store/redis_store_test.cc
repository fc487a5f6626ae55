// What only the Redis store has to get right: an upload's pieces, and a large item while it
// is streamed out, wait on Redis under keys of their own with short lives.
#include "store/redis_store.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "store/run_to_completion.h"
#include "support/eventually.h"
#include "support/item_ids.h"
#include "support/redis_server.h"

namespace tavrin::store {
namespace {

using tavrin::testing::Eventually;

using tavrin::testing::kSampleItemId;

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
    auto receiving = RunToCompletion(store_.Receive(kSampleItemId, std::nullopt));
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
      status = RunToCompletion(item.Publish(kSampleItemId, std::chrono::hours(1)));
    }
    EXPECT_EQ(StoreOutcome::kStorageError, status.outcome) << status.detail;
    receiving.value.reset();
    std::string head;
    EXPECT_EQ(StoreOutcome::kMissing, RunToCompletion(store_.Take(kSampleItemId, &head)).outcome);
    EXPECT_TRUE(Eventually([&] { return server_.Cli({"DBSIZE"}) == "0\n"; }))
        << server_.Cli({"KEYS", "*"});
  }
}

// A large item is streamed from its claim key, which must live as long as the download
// moves: a slow client on a long item must not lose its end to the key's expiry.
TEST_F(RedisStoreTest, AClaimedItemLivesAsLongAsItsDownloadKeepsReading) {
  const std::string item(3 * RedisStore::kPieceSize, 'i');
  {
    auto receiving = RunToCompletion(store_.Receive(kSampleItemId, std::nullopt));
    ASSERT_TRUE(receiving.ok()) << receiving.detail;
    for (size_t at = 0; at < item.size(); at += RedisStore::kPieceSize) {
      std::string_view piece = std::string_view(item).substr(at, RedisStore::kPieceSize);
      ASSERT_TRUE(RunToCompletion(receiving.value->Append(piece)).ok());
    }
    ASSERT_TRUE(
        RunToCompletion(receiving.value->Publish(kSampleItemId, std::chrono::hours(1))).ok());
  }
  std::string received;
  StoreResult<TakenItem> taken = RunToCompletion(store_.Take(kSampleItemId, &received));
  ASSERT_EQ(StoreOutcome::kOk, taken.outcome);
  ASSERT_NE(nullptr, taken.value.rest);
  // The claim's life shortened to well under the time between two reads: each read must
  // give it its full life again.
  constexpr auto kShortLife = std::chrono::milliseconds(200);
  std::string buffer(RedisStore::kPieceSize, '\0');
  // One piece first, so that the first read after the shortening needs no more than one
  // round trip (the script's SHA1 is learnt).
  Result<size_t> first = RunToCompletion(taken.value.rest->Read(buffer.data(), buffer.size()));
  ASSERT_TRUE(first.ok()) << first.error();
  received.append(buffer.data(), *first);
  ShortenLife("tavrin:*:claim:*", kShortLife);
  for (;;) {
    Result<size_t> n = RunToCompletion(taken.value.rest->Read(buffer.data(), buffer.size()));
    ASSERT_TRUE(n.ok()) << n.error() << " after " << received.size() << " bytes";
    if (*n == 0) break;
    received.append(buffer.data(), *n);
    std::this_thread::sleep_for(2 * kShortLife);
  }
  EXPECT_EQ(item, received);
}

// A call the relay gave up on may still be read by a Redis that was only stalled, and run
// when it wakes: a claim would then burn an item its downloader was told is unavailable,
// and a publish store an item whose ID nobody was given. Four takes and publishes wait on
// one connection to a frozen Redis; those queued later give up later.
TEST(RedisStoreStallTest, CallsReportedUnavailableDuringAStallChangeNothingWhenRedisWakes) {
  tavrin::testing::RedisServer server;
  redis::ClientOptions options;
  options.connections = 1;  // every call in one pipeline, behind the first to time out
  options.call_timeout = std::chrono::milliseconds(500);
  options.connect_timeout = std::chrono::milliseconds(300);
  options.first_backoff = std::chrono::milliseconds(20);
  options.longest_backoff = std::chrono::milliseconds(100);
  redis::Client client(redis::ParseRedisUrl(server.url()).value(), options);
  RedisStore store(client, "tavrin:", std::chrono::hours(1));
  ASSERT_TRUE(server.ready());
  ASSERT_TRUE(Eventually([&] { return client.connected(); }));

  const std::string small = "small item", large(3 * RedisStore::kPieceSize, 'L');
  constexpr char kStreamedId[] = "00000000-0000-4000-8000-0000000000d3";
  const std::map<std::string, std::string> stored = {
      {"00000000-0000-4000-8000-00000000000a", small},
      {"00000000-0000-4000-8000-00000000000b", large}};
  auto store_item = [&](const std::string& id, const std::string& body) {
    auto receiving = RunToCompletion(store.Receive(id, std::nullopt));
    for (size_t at = 0; at < body.size(); at += RedisStore::kPieceSize) {
      std::string_view piece = std::string_view(body).substr(at, RedisStore::kPieceSize);
      if (!RunToCompletion(receiving.value->Append(piece)).ok()) return false;
    }
    return RunToCompletion(receiving.value->Publish(id, std::chrono::hours(1))).ok();
  };
  for (const auto& [id, body] : stored) ASSERT_TRUE(store_item(id, body));
  // An upload whose pieces are in, to be published during the stall.
  auto streamed = RunToCompletion(store.Receive(kStreamedId, std::nullopt));
  ASSERT_TRUE(RunToCompletion(streamed.value->Append(large)).ok());

  server.Pause();
  namespace asio = boost::asio;
  asio::io_context io;
  std::vector<StoreOutcome> outcomes;
  auto take = [&](std::string id) -> asio::awaitable<void> {
    std::string head;
    outcomes.push_back((co_await store.Take(id, &head)).outcome);
  };
  auto publish_small = [&](std::string id) -> asio::awaitable<void> {
    auto receiving = co_await store.Receive(id, std::nullopt);
    if (!receiving.ok()) {
      outcomes.push_back(receiving.outcome);
      co_return;
    }
    co_await receiving.value->Append("refused");
    outcomes.push_back((co_await receiving.value->Publish(id, std::chrono::hours(1))).outcome);
  };
  auto publish_streamed = [&]() -> asio::awaitable<void> {
    outcomes.push_back(
        (co_await streamed.value->Publish(kStreamedId, std::chrono::hours(1))).outcome);
  };
  auto later = [&]() -> asio::awaitable<void> {
    // Queued well after the first calls, so that they give up before these do.
    asio::steady_timer gap(io, std::chrono::milliseconds(200));
    co_await gap.async_wait(asio::use_awaitable);
    co_await take("00000000-0000-4000-8000-00000000000b");
    co_await publish_small("00000000-0000-4000-8000-0000000000d2");
  };
  asio::co_spawn(io, take("00000000-0000-4000-8000-00000000000a"), asio::detached);
  asio::co_spawn(io, publish_small("00000000-0000-4000-8000-0000000000d1"), asio::detached);
  asio::co_spawn(io, publish_streamed(), asio::detached);
  asio::co_spawn(io, later(), asio::detached);
  io.run();
  server.Resume();
  EXPECT_EQ(std::vector<StoreOutcome>(5, StoreOutcome::kUnavailable), outcomes);

  // The calls left in Redis's socket run as it wakes, before any new connection's.
  for (const auto& item : stored) {
    std::string head;
    StoreResult<TakenItem> taken = StoreStatus();
    ASSERT_TRUE(Eventually([&] {
      taken = RunToCompletion(store.Take(item.first, &head));
      return taken.outcome != StoreOutcome::kUnavailable;
    }));
    ASSERT_EQ(StoreOutcome::kOk, taken.outcome) << item.first << " was burned during the stall";
    EXPECT_EQ(item.second.size(), taken.value.size);
  }
  streamed.value.reset();
  EXPECT_TRUE(Eventually([&] { return server.Cli({"DBSIZE"}) == "0\n"; }))
      << "stored during the stall: " << server.Cli({"KEYS", "*"});
}

}  // namespace
}  // namespace tavrin::store
