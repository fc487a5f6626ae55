#include "store/group_sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>
#include <vector>

namespace tavrin::store {
namespace {

boost::asio::awaitable<void> SyncInto(GroupSync& group, int* result) {
  *result = co_await group.Sync();
}

// Runs `callers` concurrent Sync calls on one executor and returns their results.
std::vector<int> SyncTogether(GroupSync& group, int callers) {
  boost::asio::io_context context;
  // Sized once, since each coroutine keeps a pointer to its element; -1 is neither success nor an
  // errno value.
  std::vector<int> results(static_cast<size_t>(callers), -1);
  for (int& result : results) {
    boost::asio::co_spawn(context, SyncInto(group, &result),
                          [](std::exception_ptr error) { EXPECT_EQ(nullptr, error); });
  }
  context.run();  // returns once every caller has been answered
  return results;
}

TEST(GroupSyncTest, CallersWaitingTogetherShareSyncs) {
  std::atomic<int> calls = 0;
  GroupSync group([&](bool) {
    ++calls;
    // Holds the first sync open while the other callers join: if it began with 1 caller, the next
    // serves the remaining 63.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
  });
  std::vector<int> results = SyncTogether(group, 64);
  EXPECT_EQ(std::vector<int>(64, 0), results);
  EXPECT_GE(calls.load(), 1);
  EXPECT_LE(calls.load(), 2) << "one sync for the first caller, one for all who came during it";
  EXPECT_EQ(static_cast<uint64_t>(calls.load()), group.syncs());
}

TEST(GroupSyncTest, AFailedSyncFailsEveryoneItCovered) {
  GroupSync group([](bool) { return EIO; });
  EXPECT_EQ(std::vector<int>(5, EIO), SyncTogether(group, 5));
}

TEST(GroupSyncTest, ASyncCoversDataWhenAnyoneInItsBatchAskedForData) {
  std::vector<bool> syncs;
  GroupSync group([&](bool data) {
    syncs.push_back(data);
    return 0;
  });
  auto sync = [&](bool data) -> boost::asio::awaitable<void> {
    EXPECT_EQ(0, co_await group.Sync(data));
  };
  for (const std::vector<bool>& batch : std::vector<std::vector<bool>>{{false}, {false, true}}) {
    syncs.clear();
    boost::asio::io_context context;
    for (bool data : batch) boost::asio::co_spawn(context, sync(data), boost::asio::detached);
    context.run();
    ASSERT_FALSE(syncs.empty());
    // The two callers may share a sync or get one each, recording {true} or {false, true}; only
    // the last entry is certain.
    EXPECT_EQ(batch.back(), syncs.back()) << "the last sync covers the last caller";
  }
}

TEST(GroupSyncTest, ASyncBeginsAfterTheCallerArrived) {
  std::atomic<int> changes = 0, synced = 0;
  GroupSync group([&](bool) {
    // Copied as the sync begins, so one begun before the second call would leave 1 here instead of
    // 2.
    synced = changes.load();
    return 0;
  });
  for (int i = 1; i <= 3; ++i) {
    changes = i;
    SyncTogether(group, 1);
    EXPECT_EQ(i, synced.load());
  }
}

}  // namespace
}  // namespace tavrin::store
