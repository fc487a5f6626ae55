/*
 * Polls on the calling thread, testing the condition before the deadline, so even a slow condition
 * is tried at least once.
 */
#include "support/eventually.h"

#include <chrono>
#include <thread>

namespace tavrin::testing {

bool Eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace tavrin::testing
