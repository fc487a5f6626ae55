// The promises every item store keeps, checked against each store from one suite: the
// storage directory and Redis.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <thread>

#include "store/filesystem_store.h"
#include "store/redis/client.h"
#include "store/redis/cluster.h"
#include "store/redis_store.h"
#include "store/run_to_completion.h"
#include "support/eventually.h"
#include "support/item_ids.h"
#include "support/redis_cluster.h"
#include "support/redis_server.h"
#include "support/small_file_system.h"
#include "support/temp_dir.h"

namespace tavrin::store {
namespace {

namespace asio = boost::asio;
using tavrin::testing::Eventually;

using tavrin::testing::kForever;
using tavrin::testing::kSampleItemId;
// Redis can only age its items by waiting, so its retention is short; the storage
// directory's items are aged by their file times, which leaves every other test plenty.
constexpr std::chrono::milliseconds kShortRetention(300);
constexpr std::chrono::nanoseconds kDirectoryRetention = std::chrono::hours(1);

redis::ClientOptions QuickOptions() {
  redis::ClientOptions options;
  options.call_timeout = std::chrono::milliseconds(1000);
  options.first_backoff = std::chrono::milliseconds(20);
  return options;
}

// Pays in advance what a Redis store's first calls cost beyond a round trip, before any
// item's clock runs against the short retention: the process's first random bytes (slow
// under the sanitizers), and the SHA1 of each script, learnt with a round trip of its own.
void WarmUp(RedisStore& store) {
  std::string head;
  EXPECT_EQ(StoreOutcome::kMissing, RunToCompletion(store.Take(kSampleItemId, &head)).outcome);
  auto receiving = RunToCompletion(store.Receive(kSampleItemId, std::nullopt));
  ASSERT_TRUE(receiving.ok()) << receiving.detail;
  ASSERT_TRUE(RunToCompletion(receiving.value->Append("warm")).ok());
  ASSERT_TRUE(RunToCompletion(receiving.value->Publish(kSampleItemId, kForever)).ok());
  EXPECT_EQ(StoreOutcome::kOk, RunToCompletion(store.Take(kSampleItemId, &head)).outcome);
}

// One store under test, with what the suite needs to look behind it.
class StoreUnderTest {
 public:
  virtual ~StoreUnderTest() = default;
  virtual ItemStore& store() = 0;
  // The longest the store keeps an item.
  virtual std::chrono::nanoseconds retention() const = 0;
  // Lets every stored item grow older by `by`, as the store's own expiry sees it.
  virtual void Age(std::chrono::nanoseconds by) = 0;
  // How many entries the store holds of any kind (items, uploads, claims).
  virtual size_t Entries() = 0;
  // Runs what clears expired items away where the store does not do that by itself.
  virtual void Sweep() {}
  // Makes the store unreachable; false when this store cannot be.
  virtual bool MakeUnreachable() { return false; }
  // Leaves the store no room for anything more; false when this store cannot be filled.
  virtual bool MakeFull() { return false; }
  // False when this machine cannot give the store what it needs (the test is skipped).
  virtual bool available() const { return true; }
};

// A storage directory on the disk, or on a tmpfs of its own, where the store works on the
// caller's thread and has nothing to sync even with `sync` on.
class FilesystemUnderTest final : public StoreUnderTest {
 public:
  enum class Medium { kDisk, kMemory };
  explicit FilesystemUnderTest(Medium medium = Medium::kDisk)
      : memory_(medium == Medium::kMemory
                    ? std::make_unique<tavrin::testing::SmallFileSystem>(4096, "256m")
                    : nullptr),
        root_(memory_ != nullptr ? memory_->path() : dir_.path()),
        store_(root_.string(), {.sync = true, .retention = kDirectoryRetention}) {}
  bool available() const override { return memory_ == nullptr || memory_->mounted(); }
  ItemStore& store() override { return store_; }
  std::chrono::nanoseconds retention() const override { return kDirectoryRetention; }
  void Sweep() override {
    RunToCompletion(store_.SweepExpired(kDirectoryRetention, std::chrono::system_clock::now(),
                                        [](std::string_view, const Status&) {}));
  }
  // Sets every item file's time back.
  void Age(std::chrono::nanoseconds by) override {
    for (const std::string& name : tavrin::testing::ListDir(root_)) {
      std::string path = (root_ / name).string();
      struct stat st;
      ASSERT_EQ(0, ::lstat(path.c_str(), &st));
      auto ns = std::chrono::seconds(st.st_mtim.tv_sec) +
                std::chrono::nanoseconds(st.st_mtim.tv_nsec) - by;
      auto whole = std::chrono::floor<std::chrono::seconds>(ns);
      timespec times[2] = {
          {0, UTIME_OMIT},
          {static_cast<time_t>(whole.count()), static_cast<long>((ns - whole).count())}};
      ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW));
    }
  }
  size_t Entries() override {
    size_t entries = 0;
    for (const std::string& name : tavrin::testing::ListDir(root_)) {
      if (name != FilesystemStore::kIncomingDirectory) ++entries;
    }
    for (const std::string& name :
         tavrin::testing::ListDir(root_ / FilesystemStore::kIncomingDirectory)) {
      (void)name;
      ++entries;
    }
    return entries;
  }

 private:
  tavrin::testing::TempDir dir_;
  std::unique_ptr<tavrin::testing::SmallFileSystem> memory_;
  std::filesystem::path root_;
  FilesystemStore store_;
};

class RedisUnderTest final : public StoreUnderTest {
 public:
  RedisUnderTest()
      : client_(redis::ParseRedisUrl(server_.url()).value(), QuickOptions()),
        store_(client_, "tavrin:", kShortRetention) {
    EXPECT_TRUE(server_.ready());
    EXPECT_TRUE(Eventually([&] { return client_.connected(); }));
    WarmUp(store_);
  }
  ItemStore& store() override { return store_; }
  std::chrono::nanoseconds retention() const override { return kShortRetention; }
  void Age(std::chrono::nanoseconds by) override { std::this_thread::sleep_for(by); }
  size_t Entries() override { return std::stoul(server_.Cli({"DBSIZE"})); }
  bool MakeFull() override { return server_.Cli({"CONFIG", "SET", "maxmemory", "1"}) == "OK\n"; }
  bool MakeUnreachable() override {
    server_.Kill();
    return Eventually([&] { return !client_.connected(); });
  }

 private:
  tavrin::testing::RedisServer server_;
  redis::Client client_;
  RedisStore store_;
};

// Three masters, each item's keys in a slot of their own.
class ClusterUnderTest final : public StoreUnderTest {
 public:
  ClusterUnderTest()
      : router_(redis::ParseRedisSetup(cluster_.url()).value().nodes, QuickOptions()),
        store_(router_, "tavrin:", kShortRetention) {
    EXPECT_TRUE(cluster_.ready());
    EXPECT_TRUE(Eventually([&] { return router_.complete(); }));
    WarmUp(store_);
  }
  ItemStore& store() override { return store_; }
  std::chrono::nanoseconds retention() const override { return kShortRetention; }
  void Age(std::chrono::nanoseconds by) override { std::this_thread::sleep_for(by); }
  size_t Entries() override {
    size_t entries = 0;
    for (auto* master : cluster_.Masters()) entries += std::stoul(master->Cli({"DBSIZE"}));
    return entries;
  }
  bool MakeFull() override {
    for (auto* master : cluster_.Masters()) {
      if (master->Cli({"CONFIG", "SET", "maxmemory", "1"}) != "OK\n") return false;
    }
    return true;
  }
  bool MakeUnreachable() override {
    for (auto& node : cluster_.nodes()) node->Kill();
    return Eventually([&] { return !router_.Reachable(store_.ItemKey(kSampleItemId)); });
  }

 private:
  tavrin::testing::RedisCluster cluster_;
  redis::Cluster router_;
  RedisStore store_;
};

struct StoreKind {
  std::string name;
  std::function<std::unique_ptr<StoreUnderTest>()> make;
};

// Test output names the store rather than dumping the parameter's bytes.
void PrintTo(const StoreKind& kind, std::ostream* out) { *out << kind.name; }

class ItemStoreContractTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  ItemStoreContractTest() : under_test_(GetParam().make()), store_(under_test_->store()) {}
  void SetUp() override {
    if (!under_test_->available()) GTEST_SKIP() << "cannot mount a tmpfs here";
  }

  std::unique_ptr<IncomingItem> Receive(std::string_view id) {
    auto receiving = RunToCompletion(store_.Receive(id, std::nullopt));
    EXPECT_TRUE(receiving.ok()) << receiving.detail;
    return std::move(receiving.value);
  }
  // Stores body as item id, in the relay's pieces or, whole, in one call.
  StoreStatus Store(std::string_view id, const std::string& body,
                    std::chrono::nanoseconds lifetime = kForever, bool whole = false) {
    if (whole) return RunToCompletion(store_.StoreWhole(body, id, lifetime));
    std::unique_ptr<IncomingItem> item = Receive(id);
    for (size_t at = 0; at < body.size(); at += kChunk) {
      StoreStatus appended =
          RunToCompletion(item->Append(std::string_view(body).substr(at, kChunk)));
      if (!appended.ok()) return appended;
    }
    return RunToCompletion(item->Publish(id, lifetime));
  }
  // The whole item, or its outcome when it is not delivered.
  std::pair<StoreOutcome, std::string> TakeWhole(std::string_view id) {
    std::string head;
    StoreResult<TakenItem> taken = RunToCompletion(store_.Take(id, &head));
    if (taken.outcome != StoreOutcome::kOk) return {taken.outcome, ""};
    std::string whole = head;
    std::string buffer(kChunk, '\0');
    while (taken.value.rest) {
      Result<size_t> n = RunToCompletion(taken.value.rest->Read(buffer.data(), buffer.size()));
      if (!n.ok() || *n == 0) break;
      whole.append(buffer.data(), *n);
    }
    EXPECT_EQ(taken.value.size, whole.size());
    return {StoreOutcome::kOk, whole};
  }

  static constexpr size_t kChunk = 256 * 1024;  // as the relay appends and streams
  std::unique_ptr<StoreUnderTest> under_test_;
  ItemStore& store_;
};

std::string Patterned(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return bytes;
}

TEST_P(ItemStoreContractTest, EveryUploadIsHandedOutWholeAndOnlyOnce) {
  const size_t sizes[] = {0, 1, 1024, 256 * 1024, 256 * 1024 + 1, 3 * 1024 * 1024 + 17};
  for (bool whole : {false, true}) {
    for (size_t size : sizes) {
      std::string id = "0f8e4c2a-1b3d-4e5f-8a9b-" +
                       std::string(12 - std::to_string(size).size(), '0') + std::to_string(size);
      std::string body = Patterned(size);
      ASSERT_TRUE(Store(id, body, kForever, whole).ok()) << size << (whole ? " whole" : "");
      auto [outcome, got] = TakeWhole(id);
      EXPECT_EQ(StoreOutcome::kOk, outcome) << size;
      EXPECT_TRUE(got == body) << size << ": got " << got.size() << " bytes";
      EXPECT_EQ(StoreOutcome::kMissing, TakeWhole(id).first) << size;
    }
  }
  EXPECT_TRUE(Eventually([&] { return under_test_->Entries() == 0; }));
}

// Peeking answers what a take would, and leaves the item for the take.
TEST_P(ItemStoreContractTest, APeekMeasuresTheItemAndLeavesItWhereItIs) {
  const std::string id = "0f8e4c2a-1b3d-4e5f-8a9b-00000000abcd";
  for (size_t size : {size_t{0}, size_t{300 * 1024}}) {
    ASSERT_TRUE(Store(id, Patterned(size)).ok()) << size;
    for (int look = 0; look < 2; ++look) {
      StoreResult<uint64_t> peeked = RunToCompletion(store_.Peek(id));
      ASSERT_EQ(StoreOutcome::kOk, peeked.outcome) << size;
      EXPECT_EQ(size, peeked.value);
    }
    EXPECT_EQ(StoreOutcome::kOk, TakeWhole(id).first) << size;
    EXPECT_EQ(StoreOutcome::kMissing, RunToCompletion(store_.Peek(id)).outcome) << size;
  }
  for (const char* never : {"0f8e4c2a-1b3d-4e5f-8a9b-00000000dcba", "..", ""}) {
    EXPECT_EQ(StoreOutcome::kMissing, RunToCompletion(store_.Peek(never)).outcome) << never;
  }
}

TEST_P(ItemStoreContractTest, OfConcurrentTakesExactlyOneGetsTheItem) {
  for (size_t size : {size_t{100}, size_t{1} << 20}) {
    ASSERT_TRUE(Store(kSampleItemId, Patterned(size)).ok());
    asio::io_context io;
    // Outcomes counted by kind, so that a failure tells a second winner from a timeout.
    std::map<StoreOutcome, int> outcomes;
    std::mutex counting;
    std::vector<std::string> heads(16);
    for (std::string& head : heads) {
      asio::co_spawn(
          io,
          [&]() -> asio::awaitable<void> {
            StoreResult<TakenItem> got = co_await store_.Take(kSampleItemId, &head);
            std::lock_guard lock(counting);
            ++outcomes[got.outcome];
          },
          asio::detached);
    }
    std::thread helper([&] { io.run(); });
    io.run();
    helper.join();
    const std::map<StoreOutcome, int> wanted = {{StoreOutcome::kOk, 1},
                                                {StoreOutcome::kMissing, 15}};
    EXPECT_EQ(wanted, outcomes) << size << " bytes (outcomes by their number in StoreOutcome)";
  }
}

// The sweep removes them by itself, or the store's own expiry does.
TEST_P(ItemStoreContractTest, ItemsOlderThanTheRetentionAreSweptAway) {
  const std::chrono::nanoseconds retention = under_test_->retention();
  ASSERT_TRUE(Store(kSampleItemId, "short-lived").ok());
  under_test_->Age(2 * retention);
  under_test_->Sweep();
  EXPECT_TRUE(Eventually([&] { return under_test_->Entries() == 0; }));
  EXPECT_EQ(StoreOutcome::kMissing, TakeWhole(kSampleItemId).first);
}

// Expiry is exact: no sweep runs here. Every item is stored first, then all grow older
// together, so the whole table costs Redis two waits.
TEST_P(ItemStoreContractTest, AnItemPastItsOwnLifetimeOrTheRetentionIsMissing) {
  const std::chrono::nanoseconds retention = under_test_->retention();
  struct Case {
    const char* what;
    std::chrono::nanoseconds lifetime;
    bool at_half_retention;  // taken after half the retention, else after twice it
    bool kept;
  };
  const Case cases[] = {
      {"no lifetime of its own", kForever, true, true},
      {"a lifetime a sixth of the retention", retention / 6, true, false},
      {"a lifetime twice the retention", 2 * retention, true, true},
      {"a lifetime twice the retention, past the retention", 2 * retention, false, false},
      {"no lifetime, past the retention", kForever, false, false},
      {"a lifetime as long as the retention, past it", retention, false, false},
  };
  auto id_of = [](size_t row) {
    return "0f8e4c2a-1b3d-4e5f-8a9b-00000000000" + std::to_string(row);
  };
  // Every other item is stored whole, which dates it back the same way.
  for (size_t row = 0; row < std::size(cases); ++row) {
    ASSERT_TRUE(Store(id_of(row), "sealed", cases[row].lifetime, row % 2 == 1).ok())
        << cases[row].what;
  }
  for (bool at_half : {true, false}) {
    under_test_->Age(at_half ? retention / 2 : retention * 3 / 2);
    for (size_t row = 0; row < std::size(cases); ++row) {
      const Case& c = cases[row];
      if (c.at_half_retention != at_half) continue;
      auto [outcome, got] = TakeWhole(id_of(row));
      EXPECT_EQ(c.kept ? StoreOutcome::kOk : StoreOutcome::kMissing, outcome) << c.what;
      if (c.kept) {
        EXPECT_EQ("sealed", got) << c.what;
      }
    }
  }
  // Expired items taken are burned, not left for a sweep.
  EXPECT_TRUE(Eventually([&] { return under_test_->Entries() == 0; }));
}

TEST_P(ItemStoreContractTest, IdsThatCannotNameAnItemAreMissingAndTouchNothing) {
  ASSERT_TRUE(Store(kSampleItemId, "kept").ok());
  const std::string ids[] = {"",
                             "..",
                             "../" + std::string(kSampleItemId),
                             "a/b",
                             "0F8E4C2A-1B3D-4E5F-8A9B-0C1D2E3F4A5B",
                             "ffffffff-ffff-4fff-bfff-ffffffffffff"};
  for (const std::string& id : ids) {
    auto [outcome, got] = TakeWhole(id);
    EXPECT_TRUE(outcome == StoreOutcome::kMissing || outcome == StoreOutcome::kReadError) << id;
  }
  EXPECT_EQ("kept", TakeWhole(kSampleItemId).second);
}

TEST_P(ItemStoreContractTest, AnUploadGivenUpMidwayLeavesNothing) {
  {
    std::unique_ptr<IncomingItem> item = Receive(kSampleItemId);
    std::string piece = Patterned(kChunk);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(RunToCompletion(item->Append(piece)).ok());
  }
  EXPECT_EQ(StoreOutcome::kMissing, TakeWhole(kSampleItemId).first);
  EXPECT_TRUE(Eventually([&] { return under_test_->Entries() == 0; }));
}

TEST_P(ItemStoreContractTest, AStoreThatCannotBeReachedAnswersUnavailable) {
  ASSERT_TRUE(Store(kSampleItemId, "stranded").ok());
  if (!under_test_->MakeUnreachable()) GTEST_SKIP() << "this store cannot be unreachable";
  auto receiving = RunToCompletion(store_.Receive(kSampleItemId, std::nullopt));
  EXPECT_EQ(StoreOutcome::kUnavailable, receiving.outcome);
  std::string head;
  EXPECT_EQ(StoreOutcome::kUnavailable, RunToCompletion(store_.Take(kSampleItemId, &head)).outcome);
}

TEST_P(ItemStoreContractTest, AStoreWithoutRoomRefusesUploadsAsFull) {
  if (!under_test_->MakeFull()) GTEST_SKIP() << "this store cannot be filled here";
  for (bool whole : {false, true}) {
    for (size_t size : {size_t{10}, size_t{1} << 20}) {
      EXPECT_EQ(StoreOutcome::kFull, Store(kSampleItemId, Patterned(size), kForever, whole).outcome)
          << size;
      EXPECT_EQ(StoreOutcome::kMissing, TakeWhole(kSampleItemId).first) << size;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stores, ItemStoreContractTest,
    ::testing::Values(
        StoreKind{"StorageDirectory", [] { return std::make_unique<FilesystemUnderTest>(); }},
        StoreKind{"StorageDirectoryInMemory",
                  [] {
                    return std::make_unique<FilesystemUnderTest>(
                        FilesystemUnderTest::Medium::kMemory);
                  }},
        StoreKind{"Redis", [] { return std::make_unique<RedisUnderTest>(); }},
        StoreKind{"RedisCluster", [] { return std::make_unique<ClusterUnderTest>(); }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavrin::store
