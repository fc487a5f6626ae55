// Crash safety without a crash: the store runs on a file system layer that remembers every
// change not yet synced and, on a simulated power cut, undoes exactly those. Afterwards no
// acknowledged item may be missing or short, and no delivered item may be back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "protocol/item_id.h"
#include "store/file_system.h"
#include "store/filesystem_store.h"
#include "store/run_to_completion.h"
#include "support/item_ids.h"
#include "support/temp_dir.h"

namespace tavrin::store {
namespace {

using namespace std::chrono_literals;
using tavrin::testing::ListDir;
using tavrin::testing::ReadFileOrMissing;
using tavrin::testing::TempDir;
using ::testing::ElementsAre;

// The real file system, with an undo log of what no sync has covered yet. Each call and
// its log entry happen under one lock, so a sync covers exactly the calls made before it.
// A sync of a directory keeps the names changed in it, and no file's data or times.
class CrashingFileSystem final : public FileSystem {
 public:
  // Files that an unsynced unlink removed are kept under backups until a sync.
  explicit CrashingFileSystem(std::filesystem::path backups) : backups_(std::move(backups)) {
    std::filesystem::create_directories(backups_);
  }

  ssize_t Write(int fd, const void* data, size_t size) override {
    std::lock_guard lock(mutex_);
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    Change change = Change::Of(Kind::kWrite);
    change.size_before = st.st_size;
    change.file = UniqueFd(::dup(fd));
    log_.push_back(std::move(change));
    return real_.Write(fd, data, size);
  }
  int SetTimes(int fd, const timespec times[2]) override {
    std::lock_guard lock(mutex_);
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    Change change = Change::Of(Kind::kTimes);
    change.times_before[0] = st.st_atim;
    change.times_before[1] = st.st_mtim;
    change.file = UniqueFd(::dup(fd));
    log_.push_back(std::move(change));
    return real_.SetTimes(fd, times);
  }
  int LinkOpenFile(int fd, int dir, const char* name) override {
    std::lock_guard lock(mutex_);
    int result = real_.LinkOpenFile(fd, dir, name);
    if (result == 0) log_.push_back(Change::Of(Kind::kLink, dir, name));
    return result;
  }
  int Rename(int from_dir, const char* from, int to_dir, const char* to) override {
    std::lock_guard lock(mutex_);
    int result = real_.Rename(from_dir, from, to_dir, to);
    if (result == 0) {
      Change change = Change::Of(Kind::kRename, to_dir, to);
      change.other_dir = UniqueFd(::dup(from_dir));
      change.other = from;
      log_.push_back(std::move(change));
    }
    return result;
  }
  int Unlink(int dir, const char* name) override {
    std::lock_guard lock(mutex_);
    std::string backup = (backups_ / std::to_string(log_.size() + backup_count_++)).string();
    bool kept = ::linkat(dir, name, AT_FDCWD, backup.c_str(), 0) == 0;
    int result = real_.Unlink(dir, name);
    if (result == 0 && kept) {
      Change change = Change::Of(Kind::kUnlink, dir, name);
      change.other_dir = UniqueFd(::open(backups_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      change.other = std::filesystem::path(backup).filename();
      log_.push_back(std::move(change));
    }
    return result;
  }
  int SyncFileSystem(int) override {
    WriteBackEverything();
    std::lock_guard lock(mutex_);
    ++syncs_;
    return 0;
  }
  int SyncDirectory(int fd) override {
    std::lock_guard lock(mutex_);
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    std::erase_if(log_, [&](const Change& c) {
      // A file's data and times are the file's, not the directory's.
      if (c.kind == Kind::kWrite || c.kind == Kind::kTimes || c.node != NodeOf(st)) return false;
      if (c.kind == Kind::kUnlink) ::unlinkat(c.other_dir.get(), c.other.c_str(), 0);
      return true;
    });
    ++syncs_;
    return 0;
  }

  // The kernel happens to write everything back on its own.
  void WriteBackEverything() {
    std::lock_guard lock(mutex_);
    for (Change& change : log_) {
      if (change.kind == Kind::kUnlink) ::unlinkat(change.other_dir.get(), change.other.c_str(), 0);
    }
    log_.clear();
  }

  // The power cut: every change since the last sync is undone, newest first.
  void Crash() {
    std::lock_guard lock(mutex_);
    for (auto change = log_.rbegin(); change != log_.rend(); ++change) {
      switch (change->kind) {
        case Kind::kWrite:
          EXPECT_EQ(0, ::ftruncate(change->file.get(), change->size_before));
          break;
        case Kind::kTimes:
          EXPECT_EQ(0, ::futimens(change->file.get(), change->times_before));
          break;
        case Kind::kLink:
          ::unlinkat(change->dir.get(), change->name.c_str(), 0);
          break;
        case Kind::kRename:
          ::renameat(change->dir.get(), change->name.c_str(), change->other_dir.get(),
                     change->other.c_str());
          break;
        case Kind::kUnlink:  // the backup goes back under the name
          ::renameat(change->other_dir.get(), change->other.c_str(), change->dir.get(),
                     change->name.c_str());
          break;
      }
    }
    log_.clear();
  }

  // Syncs so far, of either kind.
  int syncs() {
    std::lock_guard lock(mutex_);
    return syncs_;
  }

 private:
  enum class Kind { kWrite, kTimes, kLink, kRename, kUnlink };
  using Node = std::pair<dev_t, ino_t>;
  static Node NodeOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

  struct Change {
    static Change Of(Kind kind, int dir = -1, std::string name = {}) {
      Change change;
      change.kind = kind;
      change.name = std::move(name);
      struct stat st;
      if (dir >= 0 && ::fstat(dir, &st) == 0) {
        change.dir = UniqueFd(::dup(dir));
        change.node = NodeOf(st);
      }
      return change;
    }

    Kind kind = Kind::kWrite;
    UniqueFd dir;        // kLink, kRename, kUnlink: the directory of name
    std::string name;    // kLink, kUnlink: the name; kRename: the new name
    UniqueFd other_dir;  // kRename: the old name's directory; kUnlink: the backups'
    std::string other;   // kRename: the old name; kUnlink: the backup
    off_t size_before = 0;
    timespec times_before[2] = {};
    UniqueFd file;  // kWrite, kTimes: the file changed, kept open
    Node node{};    // the directory of path
  };

  const std::filesystem::path backups_;
  PosixFileSystem real_;
  std::mutex mutex_;
  std::vector<Change> log_;
  int backup_count_ = 0;
  int syncs_ = 0;
};

std::string Id(uint8_t first) { return tavrin::testing::ChosenItemId(first); }

// What one scene leaves after the crash: the items found, with their contents.
struct Scene {
  std::vector<std::string> items;
  std::string acknowledged, fresh;  // the contents of the two items that must survive
  // How far back the item stored with a lifetime shorter than the retention is dated,
  // in seconds (-1: missing).
  long dated_back = -1;
};

// Uploads and acknowledges items (streamed and whole), takes one, sweeps an expired one and leaves
// an upload unfinished; then the power goes.
class CrashTest : public ::testing::TestWithParam<bool> {
 protected:
  CrashTest() : fs_(dir_ / "backups") { std::filesystem::create_directory(storage()); }

  std::filesystem::path storage() const { return dir_ / "uploads"; }

  // Streams body into the store as the relay does, or hands it over whole.
  StoreStatus Store(FilesystemStore& store, const std::string& id, const std::string& body,
                    std::chrono::nanoseconds lifetime = std::chrono::nanoseconds::max(),
                    bool whole = false) {
    if (whole) return RunToCompletion(store.StoreWhole(body, id, lifetime));
    auto receiving = RunToCompletion(store.Receive(id, body.size()));
    EXPECT_TRUE(RunToCompletion(receiving.value->Append(body)).ok());
    return RunToCompletion(receiving.value->Publish(id, lifetime));
  }

  // writeback: the kernel happens to write everything back once the uploads are done.
  Scene PlayAndCrash(bool nameless, bool sync, bool writeback = false) {
    FilesystemStore store(
        storage().string(),
        {.nameless_uploads = nameless, .file_system = &fs_, .sync = sync, .retention = 24h});
    const std::string big(FilesystemStore::kHeadLimit + 1000, 'a');
    const bool whole = true;
    EXPECT_TRUE(Store(store, Id(0xa0), big).ok());                    // acknowledged
    EXPECT_TRUE(Store(store, Id(0xb0), "dated", 1h, whole).ok());     // the same, dated 23h back
    EXPECT_TRUE(Store(store, Id(0xc0), "delivered").ok());            // then taken
    EXPECT_TRUE(Store(store, Id(0xd0), "expired", 24h, whole).ok());  // then swept
    EXPECT_TRUE(Store(store, Id(0xe0), "fresh", 24h, whole).ok());    // stays
    if (writeback) fs_.WriteBackEverything();
    std::string head;
    EXPECT_EQ(StoreOutcome::kOk, RunToCompletion(store.Take(Id(0xc0), &head)).outcome);
    auto now = std::chrono::system_clock::now();
    auto old = std::chrono::system_clock::to_time_t(now - 48h);
    timespec times[2] = {{old, 0}, {old, 0}};
    EXPECT_EQ(0, utimensat(AT_FDCWD, (storage() / Id(0xd0)).c_str(), times, 0));
    RunToCompletion(store.SweepExpired(24h, now, [](std::string_view, const Status&) {}));
    auto unfinished = RunToCompletion(store.Receive(Id(0xf0), std::nullopt));
    EXPECT_TRUE(RunToCompletion(unfinished.value->Append("half an upl")).ok());

    fs_.Crash();
    Scene scene;
    for (const std::string& name : ListDir(storage())) {
      if (protocol::IsMintedItemId(name)) scene.items.push_back(name);
    }
    scene.acknowledged = ReadFileOrMissing(storage() / Id(0xa0));
    scene.fresh = ReadFileOrMissing(storage() / Id(0xe0));
    struct stat dated;
    if (::stat((storage() / Id(0xb0)).c_str(), &dated) == 0) {
      scene.dated_back = std::chrono::system_clock::to_time_t(now) - dated.st_mtime;
    }
    if (scene.acknowledged == big) scene.acknowledged = "whole";
    return scene;
  }

  TempDir dir_;
  CrashingFileSystem fs_;
};

INSTANTIATE_TEST_SUITE_P(Routes, CrashTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Nameless" : "Named"; });

TEST_P(CrashTest, WhatWasAcknowledgedSurvivesAndWhatWasDeliveredStaysGone) {
  Scene scene = PlayAndCrash(GetParam(), /*sync=*/true);
  EXPECT_THAT(scene.items, ElementsAre(Id(0xa0), Id(0xb0), Id(0xe0)));
  EXPECT_EQ("whole", scene.acknowledged);
  EXPECT_EQ("fresh", scene.fresh);
  EXPECT_NEAR(23 * 3600, scene.dated_back, 60) << "its shorter life survives with it";
  EXPECT_EQ(7, fs_.syncs()) << "one for each upload's data and name, the claim, the sweep";
}

// The same scene without syncing shows what the simulation catches: uploads lost, and,
// where the uploads happened to reach the disk, the delivered and swept items back.
TEST_P(CrashTest, WithoutSyncingTheCrashLosesUploadsAndBringsBackDeliveries) {
  EXPECT_THAT(PlayAndCrash(GetParam(), /*sync=*/false).items, ::testing::IsEmpty());
  Scene scene = PlayAndCrash(GetParam(), /*sync=*/false, /*writeback=*/true);
  EXPECT_THAT(scene.items, ElementsAre(Id(0xa0), Id(0xb0), Id(0xc0), Id(0xd0), Id(0xe0)));
  EXPECT_EQ(0, fs_.syncs());
}

}  // namespace
}  // namespace tavrin::store
