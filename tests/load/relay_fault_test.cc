// The relay when things break under it: killed in the middle of an upload storm, and out of
// disk space for the item it is writing.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "load/load_support.h"
#include "support/raw_http.h"
#include "support/relay.h"
#include "support/temp_dir.h"

namespace tavrin::testing {
namespace {

struct Answered {
  std::string id;
  std::string body;
};

TEST(RelayFaults, AKillDuringAnUploadStormLeavesEveryAnsweredItemWholeAndNoPartOfAnother) {
  constexpr int kUploaders = 16;
  Relay relay(ManyClients());
  ASSERT_TRUE(relay.ready());

  std::mutex mutex;
  std::vector<Answered> answered;
  std::atomic<bool> stop{false};
  std::atomic<int> count{0};
  std::thread storm([&] {
    RunClients(kUploaders, [&](int client) {
      for (uint64_t i = 0; !stop && i < 1000; ++i) {
        // Up to 2 MiB: large enough that some uploads are mid-body when the kill comes.
        const uint64_t seed = client * 1000 + i;
        std::string body = PatternBody(seed, 64 + seed * 104729 % (2 << 20));
        HttpReply reply = Exchange(relay.port(), "POST", "/upload", body);
        if (reply.status != 200) continue;
        std::lock_guard lock(mutex);
        answered.push_back({reply.body, std::move(body)});
        ++count;
      }
    });
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (count < 50 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  relay.Restart();  // SIGKILL, then the same storage on the same port
  stop = true;
  storm.join();
  ASSERT_TRUE(relay.ready());
  ASSERT_GE(answered.size(), 50u);

  // Whatever the ID names is either a whole upload or nothing: uploads whose reply was lost
  // may be there, whole; no ID ever shows part of a body.
  for (const std::string& name : ListDir(relay.storage())) {
    if (!LooksLikeItemId(name)) continue;
    EXPECT_TRUE(IsPatternBody(ReadFileOrMissing(relay.storage() / name))) << name;
  }
  for (const Answered& item : answered) {
    HttpReply fetched = Exchange(relay.port(), "GET", "/download/" + item.id);
    EXPECT_EQ(200, fetched.status) << item.id;
    EXPECT_TRUE(fetched.body == item.body) << item.id;
  }
}

TEST(RelayFaults, AnItemTheDiskCannotHoldIs500AndLeavesNothingBehind) {
  constexpr uint64_t kDiskRoom = 100 * 1000;
  RelayOptions options;
  options.process.file_size_limit = kDiskRoom;
  Relay relay(options);
  ASSERT_TRUE(relay.ready());

  const std::string fits = PatternBody(1, kDiskRoom / 2);
  HttpReply before = Exchange(relay.port(), "POST", "/upload", fits);
  ASSERT_EQ(200, before.status);

  // One just past the room, one far past it, and a few at once.
  std::vector<size_t> too_big{kDiskRoom + 1, 4 * kDiskRoom};
  for (int i = 0; i < 6; ++i) too_big.push_back(2 * kDiskRoom + i);
  std::atomic<int> refused{0};
  RunClients(static_cast<int>(too_big.size()), [&](int i) {
    HttpReply reply = Exchange(relay.port(), "POST", "/upload", PatternBody(i, too_big[i]));
    if (reply.status == 500 && reply.body == "Storage error\n") ++refused;
  });
  EXPECT_EQ(static_cast<int>(too_big.size()), refused.load());
  EXPECT_EQ(std::vector<std::string>{before.body}, FilesBelow(relay.storage()));
  EXPECT_NE(std::string::npos, relay.process().ErrSoFar().find("Disk write error: "));

  // Still serving: the earlier item, and a new one that fits.
  HttpReply fetched = Exchange(relay.port(), "GET", "/download/" + before.body);
  EXPECT_EQ(200, fetched.status);
  EXPECT_TRUE(fetched.body == fits);
  HttpReply after = Exchange(relay.port(), "POST", "/upload", fits);
  ASSERT_EQ(200, after.status);
  EXPECT_TRUE(Exchange(relay.port(), "GET", "/download/" + after.body).body == fits);
  EXPECT_EQ(std::vector<std::string>{}, FilesBelow(relay.storage()));
}

}  // namespace
}  // namespace tavrin::testing
