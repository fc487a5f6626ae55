// Stores COUNT items of SIZE bytes in a relay on 127.0.0.1:PORT and writes their IDs to
// OUT, one a line, so the download benchmark can fetch each stored item exactly once.
// Requests are pipelined in small batches over a few keep-alive connections: filling the
// relay must take a few seconds, not longer than the measurement it prepares.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_http.h"

namespace {

constexpr int kConnections = 4;
constexpr int kBatch = 32;

struct Shared {
  std::mutex mutex;
  std::vector<std::string> ids;
  bool failed = false;
};

// Uploads `count` items on one connection; false at the first reply that is not an ID.
bool Upload(uint16_t port, long count, const std::string& request, Shared& shared) {
  tavrin::testing::RawConnection connection(port);
  if (!connection.connected()) return false;
  std::vector<std::string> ids;
  ids.reserve(count);
  for (long done = 0; done < count;) {
    const long batch = std::min<long>(kBatch, count - done);
    std::string requests;
    for (long i = 0; i < batch; ++i) requests += request;
    if (!connection.Send(requests)) return false;
    for (long i = 0; i < batch; ++i) {
      tavrin::testing::HttpReply reply = connection.ReadReply();
      if (reply.status != 200 || reply.body.size() != 36) return false;
      ids.push_back(std::move(reply.body));
    }
    done += batch;
  }
  std::lock_guard lock(shared.mutex);
  shared.ids.insert(shared.ids.end(), ids.begin(), ids.end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: preload PORT COUNT SIZE OUT\n");
    return 2;
  }
  const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
  const long count = std::atol(argv[2]);
  const std::string body(std::atol(argv[3]), 'x');
  const std::string request = tavrin::testing::BuildRequest("POST", "/upload", body);

  Shared shared;
  std::vector<std::thread> threads;
  for (int c = 0; c < kConnections; ++c) {
    const long share = count / kConnections + (c < count % kConnections ? 1 : 0);
    threads.emplace_back([&, share] {
      if (!Upload(port, share, request, shared)) {
        std::lock_guard lock(shared.mutex);
        shared.failed = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  if (shared.failed) {
    std::fprintf(stderr, "preload: an upload failed after %zu items\n", shared.ids.size());
    return 1;
  }
  std::ofstream out(argv[4]);
  for (const auto& id : shared.ids) out << id << '\n';
  return out ? 0 : 1;
}
