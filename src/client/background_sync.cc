#include "client/background_sync.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tavrin::client {

void BackgroundSync::Nudge() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    wanted_ = true;
  }
  if (thread_.joinable()) {
    wake_.notify_one();
    return;
  }
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread: the final sync does all the work, as it would have without this.
    std::lock_guard lock(mutex_);
    wanted_ = false;
  }
}

int BackgroundSync::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  return error_;
}

void BackgroundSync::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return wanted_ || stopping_; });
    // A sync asked for still runs when Stop comes: the final sync would wait for the same.
    if (!wanted_) return;
    wanted_ = false;
    lock.unlock();
    const int error = fdatasync(fd_) == 0 ? 0 : errno;
    lock.lock();
    if (error_ == 0) error_ = error;
  }
}

}  // namespace tavrin::client
