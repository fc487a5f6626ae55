/*
 * Keeps the relay-wide byte count in one atomic, without a lock. A share asks only for the
 * difference to its new limit and records it in taken_, so what it gives back matches what it
 * took.
 */
#include "server/http/buffer_budget.h"

namespace tavrin::server::http {

bool BufferBudget::TryTake(uint64_t n, bool growth) {
  const uint64_t room = growth ? (reserve_ < total_ ? total_ - reserve_ : 0) : total_;
  uint64_t used = used_.load(std::memory_order_relaxed);
  do {
    // Ruling out n > room first keeps room - n from wrapping below zero.
    if (n > room || used > room - n) return false;
  } while (!used_.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
  takes_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void BufferBudget::Give(uint64_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }

bool BufferShare::Grow(size_t bytes) {
  if (bytes <= taken_) return true;
  if (!budget_.TryTake(bytes - taken_, bytes > kBufferAllowance)) return false;
  taken_ = bytes;
  return true;
}

void BufferShare::Shrink() {
  if (taken_ <= kBufferAllowance) return;
  budget_.Give(taken_ - kBufferAllowance);
  taken_ = kBufferAllowance;
}

void BufferShare::Release() {
  budget_.Give(taken_);
  taken_ = 0;
}

}  // namespace tavrin::server::http
