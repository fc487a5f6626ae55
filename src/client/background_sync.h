// Flushes a file's data to stable storage on a thread of its own while the file is still
// being written.
#pragma once

#include <memory>

#include "common/batch_thread.h"

namespace tavrin::client {

// Most of what a sync costs is the disk taking in the data written since the last one, so
// syncing as the file grows leaves the sync that makes the finished file durable little to
// wait for. The syncs here only save time: a failed one is kept and reported by Stop, since
// the kernel reports a write-back failure to one sync of an open file only.
class BackgroundSync {
 public:
  // `fd` must stay open until Stop returns.
  explicit BackgroundSync(int fd) : fd_(fd) {}
  ~BackgroundSync() { Stop(); }
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;

  // Asks for a sync of what the file holds now, without waiting for it. Asks made while a
  // sync runs come together in one more. Where no thread can be started, nothing happens.
  void Nudge();
  // Waits for the sync asked for last and ends the thread; returns the errno of the first
  // failed sync, or 0. Later calls return the same, and Nudge does nothing after it.
  int Stop();

 private:
  struct Ask {};

  const int fd_;
  bool stopped_ = false;
  int error_ = 0;  // written on the thread; read once it has ended
  std::unique_ptr<BatchThread<Ask>> thread_;
};

}  // namespace tavrin::client
