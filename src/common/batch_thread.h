// A thread of its own that takes items handed over from any thread and deals with them in
// batches: everything that arrived while it was busy with the last batch, at once. For work
// that may wait on the disk and so must stay off the threads that serve connections.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tavrin {

template <typename Item>
class BatchThread {
 public:
  // Called on the thread only, with a batch that is never empty.
  using Handle = std::function<void(std::vector<Item>& batch)>;

  // At most max_pending items wait; Add refuses more.
  explicit BatchThread(Handle handle, size_t max_pending = std::numeric_limits<size_t>::max())
      : handle_(std::move(handle)), max_pending_(max_pending), thread_([this] { Run(); }) {}
  // Deals with everything still waiting, then ends the thread.
  ~BatchThread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  BatchThread(const BatchThread&) = delete;
  BatchThread& operator=(const BatchThread&) = delete;

  // Takes item (moving from it) and returns true, or leaves it untouched and returns false
  // when max_pending items already wait. Safe from any thread.
  bool Add(Item& item) {
    {
      std::lock_guard lock(mutex_);
      if (pending_.size() >= max_pending_) return false;
      pending_.push_back(std::move(item));
    }
    wake_.notify_one();
    return true;
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      if (pending_.empty()) return;  // stopping, and nothing left to deal with
      std::vector<Item> batch;
      batch.swap(pending_);
      lock.unlock();
      handle_(batch);
      batch.clear();  // what the batch still owns goes before the lock is taken again
      lock.lock();
    }
  }

  const Handle handle_;
  const size_t max_pending_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Item> pending_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace tavrin
