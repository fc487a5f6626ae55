// Many clients at once against one real relay: items come back whole and once, memory does
// not grow with the number of items served, concurrent takers of one item see it once, and
// connections that stall in their headers hold nobody else up.
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "load/load_support.h"
#include "support/raw_http.h"
#include "support/relay.h"

namespace tavrin::testing {
namespace {

// Sizes up to 320 KiB, so some items come whole from the store and some are streamed.
size_t SizeFor(uint64_t seed) { return 64 + seed * 7919 % (320 * 1024); }

// One upload and its download on a fresh connection each, then a second download that must
// find nothing. Returns a description of what went wrong, or "".
std::string Cycle(uint16_t port, uint64_t seed) {
  const std::string body = PatternBody(seed, SizeFor(seed));
  HttpReply stored = Exchange(port, "POST", "/upload", body);
  if (stored.status != 200 || !LooksLikeItemId(stored.body)) {
    return "upload: " + stored.status_line + " " + stored.body;
  }
  HttpReply fetched = Exchange(port, "GET", "/download/" + stored.body);
  if (fetched.status != 200) return "download: " + fetched.status_line;
  if (fetched.body != body) return "download of " + stored.body + ": other bytes";
  HttpReply again = Exchange(port, "GET", "/download/" + stored.body);
  if (again.status != 404) return "second download: " + again.status_line;
  return "";
}

TEST(RelayLoad, SixtyFourClientsCycleItemsBackWholeOnceWithoutGrowing) {
  constexpr int kClients = 64;
  constexpr int kCyclesPerHalf = 20;
  RelayOptions options = ManyClients();
  UseSmallQuarantine(options);
  Relay relay(options);
  ASSERT_TRUE(relay.ready());

  std::mutex mutex;
  std::vector<std::string> failures;
  auto half = [&](int which) {
    RunClients(kClients, [&](int client) {
      for (int i = 0; i < kCyclesPerHalf; ++i) {
        const uint64_t seed = (uint64_t(which) * kClients + client) * kCyclesPerHalf + i;
        std::string failure = Cycle(relay.port(), seed);
        if (failure.empty()) continue;
        std::lock_guard lock(mutex);
        failures.push_back(failure);
        return;
      }
    });
  };

  half(0);
  const int64_t first = ResidentKib(relay.process().pid());
  half(1);
  const int64_t second = ResidentKib(relay.process().pid());
  std::printf("relay RSS after the first half: %lld KiB, after the second: %lld KiB\n",
              static_cast<long long>(first), static_cast<long long>(second));

  EXPECT_EQ(std::vector<std::string>{}, failures);
  EXPECT_EQ(std::vector<std::string>{}, FilesBelow(relay.storage()));
  ASSERT_GT(first, 0);
  // Each half moves about 200 MiB of bodies; a relay that kept any part of them per item
  // would show it here.
  EXPECT_LE(second, first + first / 10 + 4096);
}

TEST(RelayLoad, OfTwentyConcurrentRequestsForAnItemExactlyOneGetsIt) {
  constexpr int kItems = 100;
  constexpr int kTakers = 20;
  Relay relay(ManyClients());
  ASSERT_TRUE(relay.ready());

  std::vector<std::string> ids, bodies;
  for (int i = 0; i < kItems; ++i) {
    // Every other item is larger than what the store reads whole before claiming it.
    bodies.push_back(PatternBody(i, i % 2 == 0 ? 1000 : 300 * 1024));
    HttpReply stored = Exchange(relay.port(), "POST", "/upload", bodies.back());
    ASSERT_EQ(200, stored.status) << stored.body;
    ids.push_back(stored.body);
  }

  std::vector<std::atomic<int>> delivered(kItems);
  std::vector<std::atomic<int>> refused(kItems);
  std::atomic<int> wrong{0};
  std::barrier start_together(kTakers);
  RunClients(kTakers, [&](int) {
    RawConnection connection(relay.port());
    for (int i = 0; i < kItems; ++i) {
      start_together.arrive_and_wait();
      connection.Send(BuildRequest("GET", "/download/" + ids[i]));
      HttpReply reply = connection.ReadReply();
      if (reply.status == 200 && reply.body == bodies[i]) {
        ++delivered[i];
      } else if (reply.status == 404 && reply.body == "File not found or already burnt\n") {
        ++refused[i];
      } else {
        ++wrong;
      }
    }
  });

  EXPECT_EQ(0, wrong.load());
  for (int i = 0; i < kItems; ++i) {
    EXPECT_EQ(1, delivered[i].load()) << "item " << i;
    EXPECT_EQ(kTakers - 1, refused[i].load()) << "item " << i;
  }
  EXPECT_EQ(std::vector<std::string>{}, FilesBelow(relay.storage()));
}

// Mean wall time of `cycles` upload-download cycles, one after another, in milliseconds;
// negative when a cycle failed.
double MeanCycleMs(uint16_t port, int cycles, uint64_t first_seed) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < cycles; ++i) {
    if (!Cycle(port, first_seed + i).empty()) return -1;
  }
  const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / cycles;
}

TEST(RelayLoad, AThousandStalledHeadersHoldUpNoOtherClient) {
  constexpr int kStalled = 1000;
  constexpr int kCycles = 40;
  if (RaiseOpenFileLimit() < kStalled + 200) GTEST_SKIP() << "too few file descriptors";
  Relay relay(ManyClients());
  ASSERT_TRUE(relay.ready());

  const double idle_ms = MeanCycleMs(relay.port(), kCycles, 0);
  ASSERT_GT(idle_ms, 0);

  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < kStalled; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(relay.port()));
    ASSERT_TRUE(stalled.back()->connected()) << "connection " << i;
    ASSERT_TRUE(stalled.back()->Send("GET /download/x HTTP/1.1\r\nHost: loc"));
  }
  const double busy_ms = MeanCycleMs(relay.port(), kCycles, kCycles);
  std::printf(
      "upload-download cycle: %.2f ms idle, %.2f ms beside %d stalled connections (%.1fx)\n",
      idle_ms, busy_ms, kStalled, busy_ms / idle_ms);
  // Completion is what this test asserts; how fast is the benchmarks' business.
  EXPECT_GT(busy_ms, 0);

  // The stalled requests are still whole requests once they end their headers.
  for (int i = 0; i < kStalled; i += 97) {
    ASSERT_TRUE(stalled[i]->Send("host\r\n\r\n"));
    EXPECT_EQ(404, stalled[i]->ReadReply().status) << "connection " << i;
  }
  stalled.clear();
  EXPECT_GT(MeanCycleMs(relay.port(), 4, 2 * kCycles), 0);
}

}  // namespace
}  // namespace tavrin::testing
