// Closes descriptors on a thread of its own. The last close of a burned item's file is
// where the file system frees it, which can wait on the disk; done on a serving thread it
// would stall every connection that thread carries.
#pragma once

#include <cstddef>

#include "common/batch_thread.h"
#include "common/unique_fd.h"

namespace tavrin::store {

class BackgroundCloser {
 public:
  // At most max_pending descriptors wait; beyond that Close closes at once, so a disk that
  // cannot keep up slows the callers instead of piling up open files.
  explicit BackgroundCloser(size_t max_pending = 1024);
  // Closes everything still waiting, then ends the thread.
  ~BackgroundCloser() = default;
  BackgroundCloser(const BackgroundCloser&) = delete;
  BackgroundCloser& operator=(const BackgroundCloser&) = delete;

  // Safe from any thread.
  void Close(UniqueFd fd);

 private:
  BatchThread<UniqueFd> thread_;
};

}  // namespace tavrin::store
