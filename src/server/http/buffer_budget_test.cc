/*
 * Checks the accounting between shares and their budget: who is refused once the reserve is
 * reached, what a refusal leaves behind, and that used() returns to zero. Sizes are multiples of
 * the allowance, so that each limit is met exactly and one byte more crosses it. The last test
 * runs shares on several threads against one budget.
 */
#include "server/http/buffer_budget.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace tavrin::server::http {
namespace {

constexpr size_t kAllowance = kBufferAllowance;

TEST(BufferBudgetTest, AllowancesTakeTheWholeBudgetAndGrowthLeavesTheReserve) {
  BufferBudget budget(3 * kAllowance, kAllowance);
  {
    BufferShare first(budget), second(budget), third(budget);
    EXPECT_EQ(0u, first.limit()) << "a share holds nothing until it grows";
    EXPECT_TRUE(first.Grow(kAllowance));
    EXPECT_TRUE(second.Grow(kAllowance));
    EXPECT_EQ(2 * kAllowance, budget.used()) << "the allowance comes out of the budget";
    EXPECT_FALSE(first.Grow(kAllowance + 1)) << "growth may not eat into the reserve";
    EXPECT_EQ(kAllowance, first.limit()) << "a refusal takes nothing";
    EXPECT_TRUE(third.Grow(kAllowance)) << "the reserve is there for an allowance";
    // The temporary share dies within the statement holding nothing, so used() stays at three
    // allowances.
    EXPECT_FALSE(BufferShare(budget).Grow(1)) << "the budget is spent";
    third.Release();
    second.Release();
    EXPECT_EQ(0u, second.limit());
    EXPECT_TRUE(first.Grow(2 * kAllowance)) << "growth up to the reserve";
    // The whole request counts as growth, its first 16 KiB included, because the limit asked for
    // exceeds the allowance.
    EXPECT_FALSE(second.Grow(kAllowance + 1));
    EXPECT_TRUE(second.Grow(kAllowance)) << "while an allowance still fits";
    EXPECT_TRUE(first.Grow(kAllowance + 10)) << "a lower limit is no growth";
    EXPECT_EQ(2 * kAllowance, first.limit());
    first.Shrink();
    EXPECT_EQ(kAllowance, first.limit()) << "shrunk back to the allowance";
    EXPECT_EQ(2 * kAllowance, budget.used());
  }
  EXPECT_EQ(0u, budget.used()) << "every share gives back what it took";
}

TEST(BufferBudgetTest, ABudgetWhoseReserveIsAllOfItAllowsNoGrowth) {
  BufferBudget budget(4 * kAllowance, 4 * kAllowance);
  BufferShare share(budget);
  EXPECT_TRUE(share.Grow(kAllowance));
  EXPECT_FALSE(share.Grow(kAllowance + 1));
}

TEST(BufferBudgetTest, TakesCountsTheSuccessfulTakesOnly) {
  BufferBudget budget(2 * kAllowance, 0);
  BufferShare share(budget);
  EXPECT_TRUE(share.Grow(kAllowance));
  EXPECT_TRUE(share.Grow(kAllowance)) << "held already";
  // Needs three more allowances where the whole budget is two.
  EXPECT_FALSE(share.Grow(4 * kAllowance));
  EXPECT_EQ(1u, budget.takes());
}

TEST(BufferBudgetTest, ConcurrentSharesNeverTakeMoreThanTheBudget) {
  // The shares together want 8 * 1000 bytes past their allowances and the budget has 1000, so some
  // takes must fail.
  constexpr uint64_t kTotal = 8 * kAllowance + 1000;
  BufferBudget budget(kTotal, 0);
  std::vector<std::unique_ptr<BufferShare>> shares;
  for (int i = 0; i < 8; ++i) shares.push_back(std::make_unique<BufferShare>(budget));
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Each thread keeps to its own share, whose taken_ is not atomic; only the budget is
      // contended.
      for (int step = 0; step <= 100; ++step) (void)shares[i]->Grow(kAllowance + step * 10);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(budget.used(), kTotal);
  uint64_t held = 0;
  for (const auto& share : shares) held += share->limit();
  EXPECT_EQ(held, budget.used());
  shares.clear();
  EXPECT_EQ(0u, budget.used());
}

}  // namespace
}  // namespace tavrin::server::http
