/*
 * Checks by descriptor number that BackgroundCloser really closes what it is given, both through
 * its thread and in the caller.
 */
#include "store/background_closer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

namespace tavrin::store {
namespace {

// F_GETFD fails on a number that is not open and changes nothing on one that is.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

std::vector<int> OpenSome(int count) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) fds.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  return fds;
}

TEST(BackgroundCloser, ClosesEveryDescriptorByTheTimeItIsDestroyed) {
  std::vector<int> fds = OpenSome(64);
  {
    // The inner scope destroys closer before the checks, which waits for its thread.
    BackgroundCloser closer;
    for (int fd : fds) closer.Close(UniqueFd(fd));
  }
  for (int fd : fds) EXPECT_FALSE(IsOpen(fd)) << fd;
}

TEST(BackgroundCloser, AFullQueueClosesAtOnceAndLosesNothing) {
  // With room for no waiting descriptor every Close is done by the caller.
  BackgroundCloser closer(0);
  std::vector<int> fds = OpenSome(8);
  for (int fd : fds) {
    closer.Close(UniqueFd(fd));
    EXPECT_FALSE(IsOpen(fd)) << fd;
  }
}

}  // namespace
}  // namespace tavrin::store
