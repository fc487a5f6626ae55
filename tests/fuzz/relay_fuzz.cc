// The relay's whole request handling on arbitrary bytes: one connection of the real server
// (ServeSession over the real item store in a temporary directory), fed the input and
// then closed by the client, everything it answers read to the end.
//
// Checked after every input: the relay ends the connection (a hang is a finding), it
// answers only in HTTP, and nothing beside the storage directory is created, changed or
// removed. A known item is put back before each input, so inputs can reach the delivery
// path; what uploads store is cleared after each one.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_check.h"
#include "server/config.h"
#include "server/session.h"
#include "store/filesystem_store.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;
using tavrin::fuzz::Check;

constexpr std::string_view kKnownId = "00000000-0000-4000-8000-000000000000";
constexpr std::string_view kKnownItem = "known item";
constexpr std::string_view kSentinel = "outside the storage";

struct World {
  fs::path root, storage, sentinel;
  tavrin::server::Config settings;
  std::unique_ptr<tavrin::store::FilesystemStore> store;
  mutable tavrin::metrics::RelayMetrics metrics;  // counted into by every conversation
  std::unique_ptr<tavrin::server::ClientLimits> limits;
};

World& TheWorld() {
  static World* world = [] {
    auto* w = new World;
    char pattern[] = "/tmp/tavrin-relay-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    w->root = pattern;
    w->storage = w->root / "uploads";
    w->sentinel = w->root / "sentinel";
    fs::create_directory(w->storage);
    std::ofstream(w->sentinel) << kSentinel;
    w->settings = tavrin::server::DefaultConfig();
    w->settings.StoragePath = w->storage.string();
    w->settings.MaxFileSize = 64 * 1024;
    // Every conversation comes from a trusted proxy, so that forwarded addresses are read;
    // a rate that carried over from one input to the next would make runs depend on order.
    w->settings.TrustedProxies = "127.0.0.1";
    w->settings.UploadRate = 0;
    w->limits = std::make_unique<tavrin::server::ClientLimits>(w->settings);
    // Durability is the crash test's matter; syncing here would only slow every input. A
    // retention of its own, so that an upload's expiry header reaches the file times.
    w->store = std::make_unique<tavrin::store::FilesystemStore>(
        w->storage.string(), tavrin::store::FilesystemStore::Options{
                                 .sync = false, .retention = std::chrono::hours(24)});
    std::atexit([] { fs::remove_all(TheWorld().root); });
    return w;
  }();
  return *world;
}

// Leaves the storage holding the known item and nothing else. The item is written only
// when a download took it: rewriting a file in place makes the file system flush it to
// disk on close, which would cost more than the rest of an execution.
void ResetStorage(const World& world) {
  bool known_there = false;
  for (const auto& entry : fs::directory_iterator(world.storage)) {
    if (entry.path().filename() == kKnownId) {
      known_there = true;
    } else {
      fs::remove_all(entry.path());
    }
  }
  if (!known_there) std::ofstream(world.storage / kKnownId) << kKnownItem;
}

// Writes the input, half-closes, and reads until the relay closes. The io_context is
// dropped as soon as the reply is complete, which also ends a relay waiting out the
// linger time of a refused request.
std::string Converse(const World& world, std::string_view input) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  // The connection's task may still wait (out the linger time of a refused request) when
  // the context is dropped, and then leaves the set as it is destroyed: the set outlives it.
  const std::atomic<bool> never_stopping{false};
  tavrin::server::http::BufferBudget budget(world.settings.BufferBudget);
  tavrin::server::SessionSet connections(never_stopping, budget);
  asio::io_context context;
  tcp::socket relay_side(context), client(context);
  relay_side.assign(tcp::v4(), fds[0]);
  client.assign(tcp::v4(), fds[1]);
  // An exception escaping the connection's task is a finding too.
  asio::co_spawn(context,
                 tavrin::server::ServeSession(std::move(relay_side), world.settings, *world.store,
                                              world.metrics, connections, *world.limits,
                                              asio::ip::make_address_v4("127.0.0.1")),
                 [](std::exception_ptr failure) { Check(failure == nullptr); });

  std::string reply;
  bool closed = false;
  asio::async_write(client, asio::buffer(input), [&](boost::system::error_code, size_t) {
    boost::system::error_code ignored;
    client.shutdown(tcp::socket::shutdown_send, ignored);
  });
  asio::async_read(client, asio::dynamic_buffer(reply),
                   [&](boost::system::error_code, size_t) { closed = true; });
  while (!closed && context.run_one() > 0) {
  }
  Check(closed);
  return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& world = TheWorld();
  ResetStorage(world);
  const std::string reply =
      Converse(world, std::string_view(reinterpret_cast<const char*>(data), size));

  Check(reply.empty() || reply.starts_with("HTTP/1.1 ") || reply.starts_with("HTTP/1.0 "));
  Check(reply.find(kSentinel) == std::string::npos);
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(world.root)) {
    (void)entry;
    ++entries;
  }
  Check(entries == 2);  // the storage directory and the sentinel
  std::ifstream sentinel(world.sentinel);
  std::string content((std::istreambuf_iterator<char>(sentinel)), std::istreambuf_iterator<char>());
  Check(content == kSentinel);
  return 0;
}
