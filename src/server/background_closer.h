// Closes descriptors on a thread of its own. The last close of a burned item's file is
// where the file system frees it, which can wait on the disk; done on a serving thread it
// would stall every connection that thread carries.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

#include "common/unique_fd.h"

namespace tavrin::server {

class BackgroundCloser {
 public:
  // At most max_pending descriptors wait; beyond that Close closes at once, so a disk that
  // cannot keep up slows the callers instead of piling up open files.
  explicit BackgroundCloser(size_t max_pending = 1024);
  // Closes everything still waiting, then ends the thread.
  ~BackgroundCloser();
  BackgroundCloser(const BackgroundCloser&) = delete;
  BackgroundCloser& operator=(const BackgroundCloser&) = delete;

  // Safe from any thread.
  void Close(UniqueFd fd);

 private:
  void Run();

  const size_t max_pending_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<int> pending_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace tavrin::server
