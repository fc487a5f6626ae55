#include "server/background_closer.h"

#include <unistd.h>

namespace tavrin::server {

BackgroundCloser::BackgroundCloser(size_t max_pending)
    : max_pending_(max_pending), thread_([this] { Run(); }) {}

BackgroundCloser::~BackgroundCloser() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void BackgroundCloser::Close(UniqueFd fd) {
  if (!fd.valid()) return;
  {
    std::lock_guard lock(mutex_);
    if (pending_.size() < max_pending_) {
      pending_.push_back(fd.Release());
    }
  }
  wake_.notify_one();
  // A descriptor that found the queue full is still owned here and closes on return.
}

void BackgroundCloser::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    if (pending_.empty()) return;  // stopping, and nothing left to close
    std::deque<int> batch;
    batch.swap(pending_);
    lock.unlock();
    for (int fd : batch) ::close(fd);
    lock.lock();
  }
}

}  // namespace tavrin::server
