#include "server/http/buffer_budget.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace tavrin::server::http {
namespace {

constexpr size_t kAllowance = kBufferAllowance;

TEST(BufferBudgetTest, SharesGrowPastTheAllowanceOnlyWhileTheBudgetHasRoom) {
  BufferBudget budget(100);
  {
    BufferShare first(budget), second(budget);
    EXPECT_TRUE(first.Grow(kAllowance)) << "the allowance needs no budget";
    EXPECT_EQ(0u, budget.used());
    EXPECT_TRUE(first.Grow(kAllowance + 60));
    EXPECT_FALSE(second.Grow(kAllowance + 41));
    EXPECT_EQ(kAllowance, second.limit()) << "a refusal takes nothing";
    EXPECT_TRUE(second.Grow(kAllowance + 40));
    EXPECT_FALSE(first.Grow(kAllowance + 61));
    EXPECT_TRUE(first.Grow(kAllowance + 10)) << "a lower limit is no growth";
    EXPECT_EQ(kAllowance + 60, first.limit());
    first.Shrink();
    EXPECT_EQ(40u, budget.used());
    EXPECT_TRUE(first.Grow(kAllowance + 60));
  }
  EXPECT_EQ(0u, budget.used()) << "every share gives back what it took";
}

TEST(BufferBudgetTest, ConcurrentSharesNeverTakeMoreThanTheBudget) {
  BufferBudget budget(1000);
  std::vector<std::unique_ptr<BufferShare>> shares;
  for (int i = 0; i < 8; ++i) shares.push_back(std::make_unique<BufferShare>(budget));
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int step = 1; step <= 100; ++step) (void)shares[i]->Grow(kAllowance + step * 10);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(budget.used(), 1000u);
  uint64_t held = 0;
  for (const auto& share : shares) held += share->limit() - kAllowance;
  EXPECT_EQ(held, budget.used());
  shares.clear();
  EXPECT_EQ(0u, budget.used());
}

}  // namespace
}  // namespace tavrin::server::http
