// Group commit: every caller waiting for its changes to reach stable storage shares one
// sync with the others waiting at the same time. A caller says whether it needs file data
// made durable or only changes of names, which can cost far less. The syncs run on a thread of
// their own, one after another; a caller that arrives while one is running is served by the next,
// which covers everyone who arrived in the meantime. So syncing costs each operation some
// latency but the relay little throughput, and never blocks a serving thread.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/batch_thread.h"
#include "common/hand_back.h"

namespace tavrin::store {

class GroupSync {
 public:
  // sync_once makes every change of names made before the call durable, and with data
  // every file's data as well; returns 0 or an errno value. It runs on the group's thread
  // only.
  using SyncOnce = std::function<int(bool data)>;
  explicit GroupSync(SyncOnce sync_once);
  // Serves the callers still waiting, then ends the thread.
  ~GroupSync() = default;
  GroupSync(const GroupSync&) = delete;
  GroupSync& operator=(const GroupSync&) = delete;

  // Completes, on the caller's executor, once a sync that began after this call has
  // ended: with 0, or the errno value it failed with. With data, that sync covers the
  // data written before the call too.
  boost::asio::awaitable<int> Sync(bool data = false);

  // The same for a caller already off the serving threads (a file thread whose work must
  // now be made durable): done(error) is called on the group's thread, once a sync that
  // began after this call has ended, so the wait is handed over without a trip back to
  // the caller's executor in between. Safe from any thread.
  template <typename Done>
  void Join(bool data, Done done) {
    Enqueue(std::make_unique<WaiterFor<Done>>(std::move(done), data));
  }

  // Syncs run so far (for tests and benchmarks: fewer than callers under load).
  uint64_t syncs() const;

 private:
  // One caller waiting for the next sync.
  class Waiter {
   public:
    explicit Waiter(bool data) : data_(data) {}
    virtual ~Waiter() = default;
    virtual void Complete(int error) = 0;
    bool data() const { return data_; }

   private:
    bool data_;
  };
  template <typename Back>
  class WaiterFor;

  void Enqueue(std::unique_ptr<Waiter> waiter);
  // One sync for everyone in the batch.
  void Serve(std::vector<std::unique_ptr<Waiter>>& batch);

  const SyncOnce sync_once_;
  std::atomic<uint64_t> syncs_ = 0;
  BatchThread<std::unique_ptr<Waiter>> thread_;  // last: starts once the members above exist
};

// Back: what is called with the sync's outcome (for Sync, what HandBack makes of the
// caller's completion handler).
template <typename Back>
class GroupSync::WaiterFor final : public Waiter {
 public:
  WaiterFor(Back back, bool data) : Waiter(data), back_(std::move(back)) {}
  void Complete(int error) override { back_(error); }

 private:
  Back back_;
};

inline boost::asio::awaitable<int> GroupSync::Sync(bool data) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(int)>(
      [this, data](auto handler) { Join(data, HandBack(std::move(handler))); },
      boost::asio::use_awaitable);
}

}  // namespace tavrin::store
