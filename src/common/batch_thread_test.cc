/*
 * Checks BatchThread through Add and its destructor, with handlers that record what they were
 * given. The results are read after the inner scope closes, because the destructor joins the
 * thread and so no handler can still be writing. Where timing matters, two promises replace
 * sleeps: one reports that the first batch has been taken, the other holds the handler inside it
 * until the test has finished adding.
 */
#include "common/batch_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <vector>

namespace tavrin {
namespace {

TEST(BatchThread, DealsWithEverythingAddedByTheTimeItIsDestroyed) {
  std::vector<int> seen;  // touched by the thread only, read after it has ended
  {
    BatchThread<int> thread(
        [&](std::vector<int>& batch) { seen.insert(seen.end(), batch.begin(), batch.end()); });
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(thread.Add(i));
  }
  ASSERT_EQ(1000u, seen.size());
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(i, seen[i]) << "in the order they were added";
}

TEST(BatchThread, ItemsThatArriveWhileItIsBusyWaitForOneBatch) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> busy;
  std::vector<size_t> batch_sizes;
  {
    BatchThread<int> thread([&](std::vector<int>& batch) {
      batch_sizes.push_back(batch.size());
      if (batch_sizes.size() == 1) {
        busy.set_value();
        released.wait();
      }
    });
    int first = 0;
    ASSERT_TRUE(thread.Add(first));
    // Waits until item 0 has left the pending list. Without this, items 1 to 5 could join it in
    // the first batch and the sizes would not be 1 and 5.
    busy.get_future().wait();
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(thread.Add(i));
    release.set_value();
  }
  EXPECT_EQ((std::vector<size_t>{1, 5}), batch_sizes);
}

TEST(BatchThread, AFullQueueRefusesAndLeavesTheItemWithTheCaller) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> busy;
  std::atomic<int> handled = 0;
  {
    BatchThread<std::unique_ptr<int>> thread(
        [&](std::vector<std::unique_ptr<int>>& batch) {
          // handled is raised after the wait, so it is 0 for the first batch alone; a second
          // set_value on the same promise would throw.
          if (handled == 0) {
            busy.set_value();
            released.wait();
          }
          handled += static_cast<int>(batch.size());
        },
        /*max_pending=*/2);
    auto item = std::make_unique<int>(0);
    ASSERT_TRUE(thread.Add(item));
    EXPECT_EQ(nullptr, item) << "taken";
    busy.get_future().wait();
    for (int i = 1; i <= 2; ++i) {
      item = std::make_unique<int>(i);
      ASSERT_TRUE(thread.Add(item));
    }
    // Item 0 is with the handler and items 1 and 2 fill both places, so item 3 has no room.
    item = std::make_unique<int>(3);
    EXPECT_FALSE(thread.Add(item));
    ASSERT_NE(nullptr, item) << "refused, so still the caller's";
    EXPECT_EQ(3, *item);
    release.set_value();
  }
  EXPECT_EQ(3, handled);
}

}  // namespace
}  // namespace tavrin
