// The memory that the buffers of all connections together may take beyond each one's own
// small allowance. A request head may grow toward its limit, and a connection may read and
// send in large pieces, only while the relay-wide budget has room, so that many
// connections that each send most of a large head and never finish it (or never read
// their replies) cannot together exhaust the relay's memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tavrin::server::http {

// What a connection may hold in one buffer without asking the budget.
inline constexpr size_t kBufferAllowance = 16 * 1024;

class BufferBudget {
 public:
  explicit BufferBudget(uint64_t bytes) : total_(bytes) {}
  BufferBudget(const BufferBudget&) = delete;
  BufferBudget& operator=(const BufferBudget&) = delete;

  // Takes n bytes of the budget; false, taking nothing, when fewer are left. Safe from any
  // thread.
  bool TryTake(uint64_t n);
  void Give(uint64_t n);
  uint64_t used() const { return used_.load(std::memory_order_relaxed); }

 private:
  const uint64_t total_;
  std::atomic<uint64_t> used_{0};
};

// One buffer's claim on the budget: the bytes it may hold, kBufferAllowance included. Gives
// back what it took when shrunk or destroyed. budget must outlive it.
class BufferShare {
 public:
  explicit BufferShare(BufferBudget& budget) : budget_(budget) {}
  ~BufferShare() { Shrink(); }
  BufferShare(const BufferShare&) = delete;
  BufferShare& operator=(const BufferShare&) = delete;

  // The bytes the buffer may hold now.
  size_t limit() const { return kBufferAllowance + taken_; }
  // Raises the limit to `bytes` (a lower value changes nothing); false, leaving it as it
  // was, when the budget has not the room.
  bool Grow(size_t bytes);
  // Back to the allowance alone.
  void Shrink();

 private:
  BufferBudget& budget_;
  uint64_t taken_ = 0;
};

}  // namespace tavrin::server::http
