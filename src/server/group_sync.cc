#include "server/group_sync.h"

#include <algorithm>

namespace tavrin::server {

GroupSync::GroupSync(SyncOnce sync_once)
    : sync_once_(std::move(sync_once)), thread_([this] { Run(); }) {}

GroupSync::~GroupSync() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

uint64_t GroupSync::syncs() const {
  std::lock_guard lock(mutex_);
  return syncs_;
}

void GroupSync::Enqueue(std::unique_ptr<Waiter> waiter) {
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(waiter));
  }
  wake_.notify_one();
}

void GroupSync::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // stopping, and nobody left to serve
    std::vector<std::unique_ptr<Waiter>> batch;
    batch.swap(waiting_);
    lock.unlock();
    // Everyone in the batch made their changes before joining it, so this one sync
    // covers them all.
    bool data = std::any_of(batch.begin(), batch.end(), [](const auto& w) { return w->data(); });
    int error = sync_once_(data);
    for (auto& waiter : batch) waiter->Complete(error);
    lock.lock();
    ++syncs_;
  }
}

}  // namespace tavrin::server
