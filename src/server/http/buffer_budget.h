// The memory that the buffers of all connections together may take, each one's small
// allowance included. A request head may grow toward its limit, and a connection may read
// and send in large pieces, only while the relay-wide budget has room beyond a reserve
// kept for allowances, so that many connections that each send most of a large head and
// never finish it (or never read their replies) cannot together exhaust the relay's
// memory, nor leave a normal request without the allowance it needs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tavrin::server::http {

// What one buffer of a connection holds before it has to grow: enough for a normal
// request's head, or a small upload whole.
inline constexpr size_t kBufferAllowance = 16 * 1024;

class BufferBudget {
 public:
  // bytes: the whole budget; reserve: what growth past the allowances must leave for them.
  BufferBudget(uint64_t bytes, uint64_t reserve) : total_(bytes), reserve_(reserve) {}
  // With half the budget kept for allowances: however heads grow, the other half lets in
  // bytes / (2 * 32 KiB) requests (1,024 of a 64 MiB budget) with a read buffer and a
  // body piece each.
  explicit BufferBudget(uint64_t bytes) : BufferBudget(bytes, bytes / 2) {}
  BufferBudget(const BufferBudget&) = delete;
  BufferBudget& operator=(const BufferBudget&) = delete;

  // Takes n bytes of the budget, leaving the reserve untouched when `growth`; false,
  // taking nothing, when the room is short. Safe from any thread.
  bool TryTake(uint64_t n, bool growth);
  void Give(uint64_t n);
  uint64_t used() const { return used_.load(std::memory_order_relaxed); }
  // How many times TryTake has succeeded: what buffers have been taken, for tests.
  uint64_t takes() const { return takes_.load(std::memory_order_relaxed); }
  // Whether less than half the budget is in use: idle connections may keep their buffers.
  bool Plenty() const { return used() < total_ / 2; }

 private:
  const uint64_t total_;
  const uint64_t reserve_;
  std::atomic<uint64_t> used_{0};
  std::atomic<uint64_t> takes_{0};
};

// One buffer's claim on the budget: the bytes it may hold, none at first. Up to
// kBufferAllowance it may take the whole budget, past it only what leaves the reserve.
// Gives back what it took when released or destroyed. budget must outlive it.
class BufferShare {
 public:
  explicit BufferShare(BufferBudget& budget) : budget_(budget) {}
  ~BufferShare() { Release(); }
  BufferShare(const BufferShare&) = delete;
  BufferShare& operator=(const BufferShare&) = delete;

  // The bytes the buffer may hold now.
  size_t limit() const { return taken_; }
  // Raises the limit to `bytes` (a lower value changes nothing); false, leaving it as it
  // was, when the budget has not the room.
  bool Grow(size_t bytes);
  // Back to the allowance, when it held more.
  void Shrink();
  // Back to nothing.
  void Release();

 private:
  BufferBudget& budget_;
  size_t taken_ = 0;
};

}  // namespace tavrin::server::http
