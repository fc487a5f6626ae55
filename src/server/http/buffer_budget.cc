#include "server/http/buffer_budget.h"

namespace tavrin::server::http {

bool BufferBudget::TryTake(uint64_t n) {
  uint64_t used = used_.load(std::memory_order_relaxed);
  do {
    if (n > total_ || used > total_ - n) return false;
  } while (!used_.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
  return true;
}

void BufferBudget::Give(uint64_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }

bool BufferShare::Grow(size_t bytes) {
  if (bytes <= limit()) return true;
  const uint64_t more = bytes - limit();
  if (!budget_.TryTake(more)) return false;
  taken_ += more;
  return true;
}

void BufferShare::Shrink() {
  budget_.Give(taken_);
  taken_ = 0;
}

}  // namespace tavrin::server::http
