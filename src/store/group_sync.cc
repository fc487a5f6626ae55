#include "store/group_sync.h"

#include <algorithm>

namespace tavrin::store {

GroupSync::GroupSync(SyncOnce sync_once)
    : sync_once_(std::move(sync_once)),
      thread_([this](std::vector<std::unique_ptr<Waiter>>& batch) { Serve(batch); }) {}

uint64_t GroupSync::syncs() const { return syncs_; }

void GroupSync::Enqueue(std::unique_ptr<Waiter> waiter) { thread_.Add(waiter); }

void GroupSync::Serve(std::vector<std::unique_ptr<Waiter>>& batch) {
  // Everyone in the batch made their changes before joining it, so this one sync covers
  // them all.
  bool data = std::any_of(batch.begin(), batch.end(), [](const auto& w) { return w->data(); });
  int error = sync_once_(data);
  for (auto& waiter : batch) waiter->Complete(error);
  ++syncs_;
}

}  // namespace tavrin::store
