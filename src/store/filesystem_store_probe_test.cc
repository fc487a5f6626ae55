// The storage directory's figures and readiness, as the relay's operator sees them.
#include <gtest/gtest.h>

#include <filesystem>

#include "store/filesystem_store.h"
#include "store/run_to_completion.h"
#include "support/item_ids.h"
#include "support/temp_dir.h"

namespace tavrin::store {
namespace {

using tavrin::testing::TempDir;

using tavrin::testing::kSampleItemId;

StoreStatus Store(ItemStore& store, std::string_view id, std::string_view bytes,
                  std::chrono::nanoseconds lifetime = std::chrono::hours(1)) {
  auto receiving = RunToCompletion(store.Receive(id, bytes.size()));
  if (!receiving.ok()) return receiving;
  if (StoreStatus appended = RunToCompletion(receiving.value->Append(bytes)); !appended.ok()) {
    return appended;
  }
  return RunToCompletion(receiving.value->Publish(id, lifetime));
}

TEST(FilesystemStoreFigures, ItemsAndBytesFollowTheStoreAndTheDiskIsRead) {
  TempDir dir;
  FilesystemStore store(dir.path().string());
  ASSERT_TRUE(Store(store, kSampleItemId, "twelve bytes").ok());
  metrics::StoreFigures figures = store.Figures();
  EXPECT_EQ(1u, figures.items);
  EXPECT_EQ(12u, figures.bytes);
  EXPECT_GT(figures.free_bytes.value_or(0), 0u);
  EXPECT_TRUE(figures.free_inodes.has_value());
  std::string head;
  ASSERT_TRUE(RunToCompletion(store.Take(kSampleItemId, &head)).ok());
  EXPECT_EQ(0u, store.Figures().items);
  EXPECT_EQ(0u, store.Figures().bytes);
}

TEST(FilesystemStoreFigures, CountsAnExpiredItemADownloadBurned) {
  TempDir dir;
  metrics::Counter expired;
  FilesystemStore::Options options;
  options.retention = std::chrono::hours(1);
  options.expired_at_take = &expired;
  FilesystemStore store(dir.path().string(), options);
  // A lifetime this short dates the file back by the rest of the hour: expired at once.
  ASSERT_TRUE(Store(store, kSampleItemId, "x", std::chrono::nanoseconds(1)).ok());
  std::string head;
  EXPECT_EQ(StoreOutcome::kMissing, RunToCompletion(store.Take(kSampleItemId, &head)).outcome);
  EXPECT_EQ(1u, expired.value());
  EXPECT_EQ(StoreOutcome::kMissing, RunToCompletion(store.Take(kSampleItemId, &head)).outcome);
  EXPECT_EQ(1u, expired.value());  // gone, not expired again
}

TEST(FilesystemStoreReadiness, FollowsTheDirectoryItOpenedNotItsPath) {
  TempDir dir;
  const std::filesystem::path storage = dir / "uploads";
  std::filesystem::create_directory(storage);
  FilesystemStore store(storage.string());
  EXPECT_TRUE(RunToCompletion(store.CheckReady()).ok());
  // The store keeps the directory it opened: renamed, it still takes uploads; deleted, it
  // cannot any more.
  std::filesystem::rename(storage, dir / "away");
  EXPECT_TRUE(RunToCompletion(store.CheckReady()).ok());
  std::filesystem::remove_all(dir / "away");
  Status gone = RunToCompletion(store.CheckReady());
  // The reason's last words are the kernel's (a deleted directory refuses new files).
  EXPECT_EQ(0u,
            gone.message().rfind("storage directory not writable: " + storage.string() + ": ", 0))
      << gone.message();
}

TEST(FilesystemStoreReadiness, FailsUnderTheFreeSpaceReserve) {
  TempDir dir;
  FilesystemStore::Options options;
  options.min_free_percent = 100;
  options.min_free_bytes = UINT64_MAX;
  FilesystemStore store(dir.path().string(), options);
  EXPECT_EQ("storage under the free-space reserve", RunToCompletion(store.CheckReady()).message());
}

}  // namespace
}  // namespace tavrin::store
