#include "store/filesystem_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "store/run_to_completion.h"
#include "support/eventually.h"
#include "support/item_ids.h"
#include "support/temp_dir.h"

namespace tavrin::store {
namespace {

using tavrin::testing::Eventually;
using tavrin::testing::ListDir;
using tavrin::testing::ReadFileOrMissing;
using tavrin::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

using tavrin::testing::kForever;
using tavrin::testing::kSampleItemId;

// The store's calls, each run to its end on the calling thread.
// Receives for an ID of its own: the storage directory names an item when it publishes it.
std::unique_ptr<IncomingItem> Receive(ItemStore& store) {
  auto receiving = RunToCompletion(store.Receive(kSampleItemId, std::nullopt));
  EXPECT_TRUE(receiving.ok()) << receiving.detail;
  return std::move(receiving.value);
}
void Append(IncomingItem& item, std::string_view bytes) {
  StoreStatus appended = RunToCompletion(item.Append(bytes));
  EXPECT_TRUE(appended.ok()) << appended.detail;
}
StoreStatus Publish(IncomingItem& item, std::string_view id) {
  return RunToCompletion(item.Publish(id, kForever));
}
StoreResult<TakenItem> Take(ItemStore& store, std::string_view id, std::string* head) {
  return RunToCompletion(store.Take(id, head));
}
// Sweeps, and returns what the sweep reported: each name it removed, and "<name>: <why>"
// for each it failed to.
std::vector<std::string> Sweep(Sweepable& store, std::chrono::nanoseconds ttl,
                               std::chrono::system_clock::time_point now) {
  std::vector<std::string> reported;
  RunToCompletion(store.SweepExpired(ttl, now, [&](std::string_view name, const Status& removal) {
    reported.emplace_back(removal.ok() ? std::string(name)
                                       : std::string(name) + ": " + removal.message());
  }));
  return reported;
}

// The real file system, but for the calls set to fail: unlinks, as on a file system
// remounted read-only after an error, or syncs, as on a disk reporting a write error.
class FailingFileSystem final : public FileSystem {
 public:
  ssize_t Write(int fd, const void* data, size_t size) override {
    return real.Write(fd, data, size);
  }
  int SetTimes(int fd, const timespec times[2]) override { return real.SetTimes(fd, times); }
  int LinkOpenFile(int fd, int dir, const char* name) override {
    return real.LinkOpenFile(fd, dir, name);
  }
  int Rename(int from_dir, const char* from, int to_dir, const char* to) override {
    return real.Rename(from_dir, from, to_dir, to);
  }
  int Unlink(int dir, const char* name) override {
    return Fails(unlink_error) ? -1 : real.Unlink(dir, name);
  }
  int SyncFileSystem(int fd) override { return Fails(sync_error) ? -1 : real.SyncFileSystem(fd); }
  int SyncDirectory(int fd) override { return Fails(sync_error) ? -1 : real.SyncDirectory(fd); }

  int unlink_error = 0;  // the errno value every unlink fails with; 0: they work
  int sync_error = 0;    // the same for syncs
  PosixFileSystem real;

 private:
  static bool Fails(int error) {
    errno = error;
    return error != 0;
  }
};

// Each case runs with nameless uploads and with the named fallback.
class StoreTest : public ::testing::TestWithParam<bool> {
 protected:
  StoreTest() : store_(storage().string(), {.nameless_uploads = GetParam()}) {
    std::filesystem::create_directory(storage());
  }
  std::filesystem::path storage() const { return dir_ / "uploads"; }
  // The storage directory's entries other than the fallback's private directory, which
  // no item ID can reach into.
  std::vector<std::string> Items() const {
    std::vector<std::string> names = ListDir(storage());
    std::erase(names, std::string(FilesystemStore::kIncomingDirectory));
    return names;
  }
  // What the fallback keeps in its private directory (nothing, once uploads are done).
  std::vector<std::string> Leftovers() const {
    return ListDir(storage() / FilesystemStore::kIncomingDirectory);
  }
  StoreStatus Store(std::string_view id, std::string_view body) {
    auto incoming = Receive(store_);
    Append(*incoming, body);
    return Publish(*incoming, id);
  }

  TempDir dir_;
  FilesystemStore store_;
};

INSTANTIATE_TEST_SUITE_P(Routes, StoreTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Nameless" : "Named"; });

TEST_P(StoreTest, PublishesTheWholeBodyUnderItsIdOnly) {
  mode_t old_mask = umask(022);
  auto incoming = Receive(store_);
  Append(*incoming, "first ");
  Append(*incoming, "");
  EXPECT_THAT(Items(), IsEmpty()) << "a partial body must not be reachable";
  Append(*incoming, "second");
  EXPECT_EQ(12u, incoming->size());
  ASSERT_TRUE(Publish(*incoming, kSampleItemId).ok());
  incoming.reset();
  umask(old_mask);

  EXPECT_THAT(Items(), ElementsAre(kSampleItemId));
  EXPECT_THAT(Leftovers(), IsEmpty());
  EXPECT_EQ("first second", ReadFileOrMissing(storage() / kSampleItemId));
  struct stat st;
  ASSERT_EQ(0, stat((storage() / kSampleItemId).c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 0777);
}

TEST_P(StoreTest, EmptyBodyIsAnItem) {
  ASSERT_TRUE(Store(kSampleItemId, "").ok());
  EXPECT_EQ("", ReadFileOrMissing(storage() / kSampleItemId));
}

TEST_P(StoreTest, AbandonedUploadLeavesNothing) {
  {
    auto incoming = Receive(store_);
    Append(*incoming, std::string(100000, 'x'));
  }
  EXPECT_THAT(Items(), IsEmpty());
  EXPECT_TRUE(Eventually([&] { return Leftovers().empty(); }));
}

TEST_P(StoreTest, WriteFailuresNameTheItemPath) {
  std::filesystem::remove(storage());
  StoreStatus missing = Store(kSampleItemId, "body");
  EXPECT_EQ("open " + (storage() / kSampleItemId).string() + ": no such file or directory",
            missing.detail);

  dir_.Write("uploads", "a file where the directory should be");
  StoreStatus not_dir = Store(kSampleItemId, "body");
  EXPECT_EQ("open " + (storage() / kSampleItemId).string() + ": not a directory", not_dir.detail);
  EXPECT_EQ("a file where the directory should be", ReadFileOrMissing(storage()));
}

// A body at hand goes in one call and ends as a streamed one does: the same item, nothing
// left behind, the same failure, the same count of what is stored.
TEST_P(StoreTest, AWholeBodyIsStoredAsAStreamedOneIs) {
  mode_t old_mask = umask(022);
  ASSERT_TRUE(RunToCompletion(store_.StoreWhole("whole body", kSampleItemId, kForever)).ok());
  umask(old_mask);
  EXPECT_THAT(Items(), ElementsAre(kSampleItemId));
  EXPECT_EQ("whole body", ReadFileOrMissing(storage() / kSampleItemId));
  struct stat st;
  ASSERT_EQ(0, stat((storage() / kSampleItemId).c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 0777);
  EXPECT_EQ(1u, store_.Figures().items);
  EXPECT_EQ(10u, store_.Figures().bytes);

  std::filesystem::remove_all(storage());
  const std::string id = tavrin::testing::ChosenItemId(0x10);
  StoreStatus whole = RunToCompletion(store_.StoreWhole("body", id, kForever));
  EXPECT_EQ(Store(id, "body").detail, whole.detail);
  EXPECT_THAT(whole.detail, ::testing::StartsWith("open " + (storage() / id).string() + ": "));
  EXPECT_EQ(1u, store_.Figures().items) << "a failed upload is not counted as stored";
}

TEST_P(StoreTest, TakeDeliversOnceAndRemovesTheItem) {
  ASSERT_TRUE(Store(kSampleItemId, "sealed text").ok());
  std::string head;
  StoreResult<TakenItem> taken = Take(store_, kSampleItemId, &head);
  EXPECT_EQ(StoreOutcome::kOk, taken.outcome);
  EXPECT_EQ(11u, taken.value.size);
  EXPECT_EQ("sealed text", head);
  EXPECT_EQ(nullptr, taken.value.rest);
  EXPECT_THAT(Items(), IsEmpty());
  EXPECT_EQ(StoreOutcome::kMissing, Take(store_, kSampleItemId, &head).outcome);
}

TEST(FilesystemStoreTest, AClaimThatCannotBeMadeDeliversNothingAndKeepsTheItem) {
  TempDir dir;
  FailingFileSystem read_only;
  read_only.unlink_error = EROFS;
  FilesystemStore stuck(dir.path().string(), {.file_system = &read_only});
  FilesystemStore working(dir.path().string());
  for (const std::string& body : {std::string("small"), std::string(300000, 'b')}) {
    auto incoming = Receive(working);
    Append(*incoming, body);
    ASSERT_TRUE(Publish(*incoming, kSampleItemId).ok());
    std::string head;
    StoreResult<TakenItem> refused = Take(stuck, kSampleItemId, &head);
    EXPECT_EQ(StoreOutcome::kReadError, refused.outcome);
    EXPECT_EQ(nullptr, refused.value.rest);
    EXPECT_EQ("remove " + (dir / kSampleItemId).string() + ": read-only file system",
              refused.detail);
    EXPECT_EQ(body, ReadFileOrMissing(dir / kSampleItemId)) << "stays for a later try";
    EXPECT_EQ(StoreOutcome::kOk, Take(working, kSampleItemId, &head).outcome);
  }
}

// A sync that fails acknowledges nothing: an upload, whole or streamed, is refused and
// leaves nothing behind, and a take delivers nothing (its claim, made before the sync,
// stands: the item may already be gone from the disk, and must not be delivered twice).
TEST(FilesystemStoreTest, AFailedSyncAcknowledgesNothing) {
  TempDir dir;
  FailingFileSystem failing;
  failing.sync_error = EIO;
  FilesystemStore store(dir.path().string(), {.file_system = &failing, .sync = true});
  const std::string failure = "sync " + (dir / kSampleItemId).string() + ": input/output error";
  auto listed = [&] {
    std::vector<std::string> names = ListDir(dir.path());
    std::erase(names, std::string(FilesystemStore::kIncomingDirectory));
    return names;
  };
  struct Case {
    const char* route;
    std::function<StoreStatus()> upload;
  };
  const Case cases[] = {
      {"whole",
       [&] { return RunToCompletion(store.StoreWhole("whole", kSampleItemId, kForever)); }},
      {"streamed",
       [&] {
         auto incoming = Receive(store);
         Append(*incoming, "streamed");
         return Publish(*incoming, kSampleItemId);
       }},
  };
  for (const Case& c : cases) {
    StoreStatus refused = c.upload();
    EXPECT_EQ(StoreOutcome::kStorageError, refused.outcome) << c.route;
    EXPECT_EQ(failure, refused.detail) << c.route;
    EXPECT_THAT(listed(), IsEmpty()) << c.route;
  }

  FilesystemStore working(dir.path().string());
  ASSERT_TRUE(RunToCompletion(working.StoreWhole("stored", kSampleItemId, kForever)).ok());
  std::string head;
  StoreResult<TakenItem> taken = Take(store, kSampleItemId, &head);
  EXPECT_EQ(StoreOutcome::kReadError, taken.outcome);
  EXPECT_EQ(failure, taken.detail);
  EXPECT_EQ(nullptr, taken.value.rest);
  EXPECT_EQ(StoreOutcome::kMissing, Take(working, kSampleItemId, &head).outcome);
}

TEST_P(StoreTest, LargeItemStreamsItsRemainder) {
  std::string body(FilesystemStore::kHeadLimit * 2 + 17, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(Store(kSampleItemId, body).ok());
  std::string head;
  StoreResult<TakenItem> taken = Take(store_, kSampleItemId, &head);
  ASSERT_EQ(StoreOutcome::kOk, taken.outcome);
  ASSERT_NE(nullptr, taken.value.rest);
  EXPECT_EQ(body.size(), taken.value.size);
  EXPECT_THAT(Items(), IsEmpty()) << "claimed before it is sent";
  std::string all = head;
  char buffer[70000];
  for (;;) {
    Result<size_t> n = RunToCompletion(taken.value.rest->Read(buffer, sizeof buffer));
    ASSERT_TRUE(n.ok()) << n.error();
    if (*n == 0) break;
    all.append(buffer, *n);
  }
  EXPECT_EQ(body, all);
}

// An item ID whose first byte is `first`, so that tests can choose the byte order.
std::string OrderedId(uint8_t first) { return tavrin::testing::ChosenItemId(first, 0x5a); }

TEST_P(StoreTest, OnlyNamesOfTheItemIdFormAreEverTouched) {
  auto sentinel = dir_.Write("secret", "outside");
  auto handmade = dir_.Write("uploads/handmade", "put here by hand");
  auto subdir_file = dir_.Write("uploads/" + OrderedId(1) + "/inner", "inner");
  ASSERT_EQ(0, symlink(sentinel.c_str(), (storage() / OrderedId(2)).c_str()));
  ASSERT_EQ(0, mkfifo((storage() / OrderedId(3)).c_str(), 0644));
  struct Case {
    std::string id;
    StoreOutcome outcome;
  };
  const Case cases[] = {
      {"..", StoreOutcome::kMissing},
      {"../secret", StoreOutcome::kMissing},
      {"..\\secret", StoreOutcome::kMissing},
      {"/etc/passwd", StoreOutcome::kMissing},
      {"handmade", StoreOutcome::kMissing},  // a regular file, but not an item
      {"", StoreOutcome::kMissing},          // the storage directory itself
      {".", StoreOutcome::kMissing},
      {std::string(FilesystemStore::kIncomingDirectory), StoreOutcome::kMissing},
      {OrderedId(0), StoreOutcome::kMissing},  // never stored
      {OrderedId(2) + std::string("\0", 1), StoreOutcome::kMissing},
      {OrderedId(2).substr(0, 35), StoreOutcome::kMissing},
      {OrderedId(1), StoreOutcome::kReadError},  // a directory under an item's name
      {OrderedId(2), StoreOutcome::kReadError},  // a link
      {OrderedId(3), StoreOutcome::kReadError},  // a fifo
  };
  for (const Case& c : cases) {
    std::string head;
    EXPECT_EQ(c.outcome, Take(store_, c.id, &head).outcome) << c.id;
  }
  EXPECT_EQ("outside", ReadFileOrMissing(sentinel));
  EXPECT_EQ("put here by hand", ReadFileOrMissing(handmade));
  EXPECT_EQ("inner", ReadFileOrMissing(subdir_file));
  EXPECT_THAT(Items(), ElementsAre(OrderedId(1), OrderedId(2), OrderedId(3), "handmade"));
}

TEST_P(StoreTest, ConcurrentTakesDeliverExactlyOnce) {
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(Store(kSampleItemId, std::string(5000, 'r')).ok());
    std::atomic<int> taken{0}, missing{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        std::string head;
        StoreOutcome outcome = Take(store_, kSampleItemId, &head).outcome;
        if (outcome == StoreOutcome::kOk && head.size() == 5000) ++taken;
        if (outcome == StoreOutcome::kMissing) ++missing;
      });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(1, taken.load()) << "round " << round;
    ASSERT_EQ(7, missing.load()) << "round " << round;
  }
}

// Sets an entry's modification time to `age` before `now`, without following links.
void Age(const std::filesystem::path& path, std::chrono::system_clock::time_point now,
         std::chrono::nanoseconds age) {
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch() - age).count();
  timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW)) << path;
}

TEST_P(StoreTest, SweepRemovesStrictlyOlderItemsInByteOrderAndNothingElse) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::system_clock::now();
  const std::chrono::nanoseconds ttl = 24h;
  const std::string old_b = OrderedId(0xb0), old_a = OrderedId(0xa0), exact = OrderedId(0x10),
                    fresh = OrderedId(0x20);
  const std::string full_dir = OrderedId(0xc0), empty_dir = OrderedId(0xd0),
                    dangling = OrderedId(0xe0);
  for (const std::string& name : {old_b, old_a, exact, fresh}) dir_.Write("uploads/" + name, "x");
  for (const char* name : {"handmade", "B-old", "\xc3\xa9-old"}) {
    dir_.Write(std::string("uploads/") + name, "not an item");
  }
  dir_.Write("uploads/" + full_dir + "/inside", "x");
  std::filesystem::create_directory(storage() / empty_dir);
  ASSERT_EQ(0, symlink("/nonexistent", (storage() / dangling).c_str()));
  for (const std::string& name :
       {old_b, old_a, full_dir, empty_dir, dangling, std::string("handmade"), std::string("B-old"),
        std::string("\xc3\xa9-old")}) {
    Age(storage() / name, now, ttl + 1ns);
  }
  Age(storage() / exact, now, ttl);
  Age(storage() / fresh, now, 1h);

  // The non-empty directory cannot go, and is reported as staying.
  EXPECT_THAT(
      Sweep(store_, ttl, now),
      UnorderedElementsAre(old_a, old_b, full_dir + ": directory not empty", empty_dir, dangling));
  EXPECT_THAT(Items(), ElementsAre(exact, fresh, "B-old", full_dir, "handmade", "\xc3\xa9-old"));
}

// A removal the file system refuses is reported as a failure, never as done, and the item
// stays counted.
TEST(FilesystemStoreTest, TheSweepReportsARemovalThatFailed) {
  using namespace std::chrono_literals;
  TempDir dir;
  const auto now = std::chrono::system_clock::now();
  dir.Write(kSampleItemId, "old");
  Age(dir / kSampleItemId, now, 2h);
  FailingFileSystem read_only;
  read_only.unlink_error = EROFS;
  FilesystemStore store(dir.path().string(), {.file_system = &read_only, .max_items = 1});
  EXPECT_THAT(Sweep(store, 1h, now),
              ElementsAre(std::string(kSampleItemId) + ": read-only file system"));
  EXPECT_EQ("old", ReadFileOrMissing(dir / kSampleItemId));
  EXPECT_EQ(StoreOutcome::kFull,
            RunToCompletion(store.Receive(kSampleItemId, std::nullopt)).outcome);
}

TEST_P(StoreTest, SweepOfAMissingDirectorySaysNothing) {
  std::filesystem::remove(storage());
  EXPECT_THAT(Sweep(store_, std::chrono::nanoseconds(-1), std::chrono::system_clock::now()),
              IsEmpty());
}

TEST(FilesystemStoreTest, SweepClearsStaleLeftoversOfTheFallbackQuietly) {
  using namespace std::chrono_literals;
  TempDir dir;
  FilesystemStore store(dir.path().string(), {.nameless_uploads = false});
  auto live = Receive(store);  // creates the private directory on the way
  Append(*live, "in progress");
  auto stale = dir.Write(std::string(FilesystemStore::kIncomingDirectory) + "/123-4", "dead");
  const auto now = std::chrono::system_clock::now();
  Age(stale, now, 2h);

  EXPECT_THAT(Sweep(store, 1h, now), IsEmpty());
  EXPECT_EQ(1u, ListDir(dir / FilesystemStore::kIncomingDirectory).size())
      << "only the live upload's file is left";
  ASSERT_TRUE(Publish(*live, kSampleItemId).ok());
  EXPECT_EQ("in progress", ReadFileOrMissing(dir / kSampleItemId));
}

// The file times a store with a retention gives what it publishes: a shorter lifetime
// dates the file back by the difference, on either route.
TEST_P(StoreTest, ALifetimeShorterThanTheRetentionDatesTheItemBack) {
  using namespace std::chrono_literals;
  const std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds> cases[] = {
      {kForever, 0s}, {2h, 0s}, {1h, 0s}, {30min, 30min}, {1s, 1h - 1s},
  };
  FilesystemStore store(storage().string(), {.nameless_uploads = GetParam(), .retention = 1h});
  for (const auto& [lifetime, back] : cases) {
    auto incoming = Receive(store);
    Append(*incoming, "dated");
    ASSERT_TRUE(RunToCompletion(incoming->Publish(kSampleItemId, lifetime)).ok());
    struct stat st;
    ASSERT_EQ(0, stat((storage() / kSampleItemId).c_str(), &st));
    auto mtime = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    auto age = std::chrono::system_clock::now() - mtime;
    EXPECT_GE(age, back - 1s) << lifetime.count();
    EXPECT_LE(age, back + 10s) << lifetime.count();
    std::filesystem::remove(storage() / kSampleItemId);
  }
}

// A retention of two centuries asks to date a one-second item further back than ext4
// can (1901): the item is refused rather than kept for a century. A file system that can
// hold the time keeps it as asked.
TEST(FilesystemStoreTest, AnItemIsNeverDatedLessFarBackThanAsked) {
  using namespace std::chrono_literals;
  TempDir dir;
  const std::chrono::nanoseconds two_centuries = 200 * 8766h;
  FilesystemStore store(dir.path().string(), {.retention = two_centuries});
  auto incoming = Receive(store);
  Append(*incoming, "x");
  const auto asked = std::chrono::system_clock::now() - two_centuries;
  StoreStatus published = RunToCompletion(incoming->Publish(kSampleItemId, 1s));
  struct stat st;
  if (published.ok()) {
    ASSERT_EQ(0, stat((dir / kSampleItemId).c_str(), &st));
    EXPECT_LE(st.st_mtime, std::chrono::system_clock::to_time_t(asked) + 10);
  } else {
    EXPECT_EQ("futimens " + (dir / kSampleItemId).string() + ": numerical result out of range",
              published.detail);
    EXPECT_THAT(ListDir(dir.path()), IsEmpty());
  }
}

// The sweep, given the retention, honours each item's own shorter lifetime.
TEST(FilesystemStoreTest, TheSweepRemovesAnItemOnceItsOwnLifetimeHasPassed) {
  using namespace std::chrono_literals;
  TempDir dir;
  FilesystemStore store(dir.path().string(), {.retention = 1h});
  const std::string short_lived = OrderedId(0x10), plain = OrderedId(0x20);
  for (const auto& [id, lifetime] :
       {std::pair{short_lived, std::chrono::nanoseconds(10min)}, std::pair{plain, kForever}}) {
    auto incoming = Receive(store);
    Append(*incoming, "x");
    ASSERT_TRUE(RunToCompletion(incoming->Publish(id, lifetime)).ok());
  }
  const auto published = std::chrono::system_clock::now();
  EXPECT_THAT(Sweep(store, 1h, published + 9min), IsEmpty());
  EXPECT_THAT(Sweep(store, 1h, published + 11min), ElementsAre(short_lived));
  EXPECT_THAT(ListDir(dir.path()), ElementsAre(plain));
}

// Past the retention an item is burned by the request that finds it and answered as never
// stored, without a sweep. Items an earlier relay left, dated only by their upload, are
// judged by the same rule, and the space of a burned one is given back at once.
TEST(FilesystemStoreTest, AnItemPastTheRetentionIsBurnedAndMissing) {
  using namespace std::chrono_literals;
  TempDir dir;
  const auto now = std::chrono::system_clock::now();
  const std::string small = OrderedId(0x10), large = OrderedId(0x20), fresh = OrderedId(0x30);
  dir.Write(small, "expired");
  dir.Write(large, std::string(FilesystemStore::kHeadLimit + 10, 'x'));
  dir.Write(fresh, "fresh");
  Age(dir / small, now, 1h + 1s);
  Age(dir / large, now, 3h);
  Age(dir / fresh, now, 59min);
  FilesystemStore store(dir.path().string(), {.retention = 1h, .max_items = 3});
  EXPECT_EQ(StoreOutcome::kFull,
            RunToCompletion(store.Receive(kSampleItemId, std::nullopt)).outcome);

  for (const std::string& id : {small, large}) {
    std::string head;
    ::testing::internal::CaptureStderr();
    StoreResult<TakenItem> taken = Take(store, id, &head);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                EndsWith(" Expired and removed: " + id + "\n"));
    EXPECT_EQ(StoreOutcome::kMissing, taken.outcome) << id;
    EXPECT_EQ(nullptr, taken.value.rest) << id;
    EXPECT_EQ("", head) << id;
  }
  EXPECT_THAT(ListDir(dir.path()), ElementsAre(fresh));
  std::string head;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(StoreOutcome::kMissing, Take(store, small, &head).outcome);
  EXPECT_EQ("", ::testing::internal::GetCapturedStderr()) << "already gone: nothing expired now";
  EXPECT_EQ(StoreOutcome::kOk, Take(store, fresh, &head).outcome);
  EXPECT_EQ("fresh", head);
  // All three were counted at the start; all three are given back.
  std::vector<std::unique_ptr<IncomingItem>> room;
  for (int i = 0; i < 3; ++i) room.push_back(Receive(store));
  EXPECT_EQ(StoreOutcome::kFull,
            RunToCompletion(store.Receive(kSampleItemId, std::nullopt)).outcome);
}

// What may stand where the fallback's private folder belongs, made by someone else: the
// store neither writes into it nor clears it, and its files stay whatever their age.
TEST(FilesystemStoreTest, APrivateFolderTheStoreDidNotMakeIsNeverUsedNorCleared) {
  using namespace std::chrono_literals;
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    // Puts something at folder and returns the directory whose files it exposes.
    std::function<fs::path(const fs::path& folder, const fs::path& other)> make;
  };
  const Case cases[] = {
      {"a link to another directory",
       [](const fs::path& folder, const fs::path& other) {
         fs::create_directory(other);
         EXPECT_EQ(0, symlink(other.c_str(), folder.c_str()));
         return other;
       }},
      {"a directory open to others",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directory(folder);
         EXPECT_EQ(0, chmod(folder.c_str(), 0755));
         return folder;
       }},
      {"a directory of another user",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directory(folder);
         EXPECT_EQ(0, chmod(folder.c_str(), 0700));
         EXPECT_EQ(0, chown(folder.c_str(), geteuid() + 1, getegid()));
         return folder;
       }},
  };
  for (const Case& c : cases) {
    if (geteuid() != 0 && std::string_view(c.what) == "a directory of another user") continue;
    TempDir dir;
    const auto now = std::chrono::system_clock::now();
    fs::create_directories(dir / "uploads");
    const fs::path exposed =
        c.make(dir / "uploads" / FilesystemStore::kIncomingDirectory, dir / "other");
    const fs::path old = exposed / "old";
    dir.Write(fs::relative(old, dir.path()).string(), "someone's file");
    Age(old, now, 72h);

    FilesystemStore store((dir / "uploads").string(), {.nameless_uploads = false});
    EXPECT_THAT(Sweep(store, 1h, now), IsEmpty()) << c.what;
    EXPECT_EQ("someone's file", ReadFileOrMissing(old)) << c.what;
    auto incoming = Receive(store);
    Append(*incoming, "body");
    EXPECT_EQ(StoreOutcome::kStorageError, Publish(*incoming, kSampleItemId).outcome) << c.what;
    EXPECT_THAT(ListDir(exposed), ElementsAre("old")) << c.what;
  }
}

// The store keeps to the directory it opened: a path swapped for a link afterwards leads
// none of its calls elsewhere.
TEST_P(StoreTest, AStorageDirectorySwappedForALinkLeadsNowhere) {
  ASSERT_TRUE(Store(OrderedId(0x10), "before").ok());
  const auto moved = dir_ / "moved", decoy = dir_ / "decoy";
  std::filesystem::rename(storage(), moved);
  std::filesystem::create_directory(decoy);
  ASSERT_EQ(0, symlink(decoy.c_str(), storage().c_str()));
  dir_.Write("decoy/" + OrderedId(0x20), "decoy");

  std::string head;
  EXPECT_EQ(StoreOutcome::kOk, Take(store_, OrderedId(0x10), &head).outcome);
  EXPECT_EQ("before", head);
  EXPECT_EQ(StoreOutcome::kMissing, Take(store_, OrderedId(0x20), &head).outcome);
  ASSERT_TRUE(Store(OrderedId(0x30), "after").ok());
  EXPECT_EQ("after", ReadFileOrMissing(moved / OrderedId(0x30)));
  EXPECT_THAT(ListDir(decoy), ElementsAre(OrderedId(0x20)));
}

}  // namespace
}  // namespace tavrin::store
