#include "client/background_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "common/unique_fd.h"
#include "support/temp_dir.h"

namespace tavrin::client {
namespace {

TEST(BackgroundSyncTest, StopReportsTheFirstFailedSyncEveryTime) {
  // A pipe cannot be synced: the failure happens on the thread and must still reach Stop.
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  UniqueFd read_end(ends[0]), write_end(ends[1]);
  BackgroundSync sync(write_end.get());
  sync.Nudge();
  sync.Nudge();
  EXPECT_EQ(EINVAL, sync.Stop());
  EXPECT_EQ(EINVAL, sync.Stop());
  sync.Nudge();  // after Stop: ignored, not a new thread
  EXPECT_EQ(EINVAL, sync.Stop());
}

TEST(BackgroundSyncTest, SyncsOfAGrowingFileSucceed) {
  testing::TempDir dir;
  UniqueFd fd(open((dir / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd.valid());
  BackgroundSync idle(fd.get());
  EXPECT_EQ(0, idle.Stop());  // never nudged: no thread, nothing to report

  BackgroundSync sync(fd.get());
  const std::string block(64 * 1024, 'b');
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(static_cast<ssize_t>(block.size()), write(fd.get(), block.data(), block.size()));
    sync.Nudge();
  }
  EXPECT_EQ(0, sync.Stop());
}

}  // namespace
}  // namespace tavrin::client
