#include "server/server.h"

#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "common/as_tuple.h"
#include "common/log.h"
#include "common/service_notifier.h"
#include "metrics/relay_metrics.h"
#include "server/config.h"
#include "server/listener.h"
#include "server/metrics_listener.h"
#include "server/session.h"
#include "server/shutdown.h"
#include "store/filesystem_store.h"
#include "store/redis/client.h"
#include "store/redis/cluster.h"
#include "store/redis/sentinel.h"
#include "store/redis/url.h"
#include "store/redis_store.h"
#include "store/sweep.h"

namespace tavrin::server {

namespace redis = store::redis;
using store::FilesystemStore;
using store::ItemStore;
using store::RedisStore;
using store::SweepThread;

namespace {

// Every connection holds a descriptor; the soft default (often 1024) would cap the
// relay's concurrent clients long before anything else does. The limit in force after.
uint64_t RaiseOpenFileLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}

// glibc serves a block from the heap once a freed block of its size was mapped, raising
// its threshold up to 32 MiB; the pieces and chunks of large transfers (256 KiB) then
// stay in the heaps of the threads that freed them after the transfers end. A fixed
// threshold keeps every such buffer mapped on its own, so its memory goes back with it.
constexpr int kMappedBufferThreshold = 128 * 1024;

constexpr std::chrono::seconds kRedisStartWait(2);

// Where the items are, as the banner may show it: never with a Redis password.
std::string StorageShown(const Config& settings, const redis::RedisSetup* redis) {
  if (redis == nullptr) return settings.StoragePath;
  return redis::Redacted(*redis);
}

void PrintBanner(const Config& settings, const redis::RedisSetup* redis) {
  std::printf("Tavrin Daemon listening on :%s (Storage: %s, MaxSize: %" PRId64 " bytes)\n",
              settings.Port.c_str(), StorageShown(settings, redis).c_str(), settings.MaxFileSize);
  std::fflush(stdout);
}

// The store the configuration names, with the Redis client it may run on (declared
// first, so that it outlives the store): one server's, or a Cluster's or Sentinels'.
struct OpenedStore {
  std::unique_ptr<redis::Client> redis;
  std::unique_ptr<redis::Router> router;
  std::unique_ptr<ItemStore> store;
  store::Sweepable* needs_sweeps = nullptr;  // the store, when it does not expire items itself
};

// redis: where the items are, or null for the storage directory. metrics must outlive the
// store.
OpenedStore OpenStore(const Config& settings, const redis::RedisSetup* redis,
                      metrics::RelayMetrics& metrics) {
  OpenedStore opened;
  if (redis == nullptr) {
    auto directory = std::make_unique<FilesystemStore>(
        settings.StoragePath,
        FilesystemStore::Options{.sync = settings.Sync,
                                 .retention = settings.Retention,
                                 .min_free_percent = static_cast<uint64_t>(settings.MinFreePercent),
                                 .min_free_bytes = static_cast<uint64_t>(settings.MinFreeBytes),
                                 .min_free_inodes = static_cast<uint64_t>(settings.MinFreeInodes),
                                 .max_total_bytes = static_cast<uint64_t>(settings.MaxTotalBytes),
                                 .max_items = static_cast<uint64_t>(settings.MaxItems),
                                 .expired_at_take = &metrics.expired_at_download});
    opened.needs_sweeps = directory.get();
    opened.store = std::move(directory);
    return opened;
  }
  std::function<bool()> connected;
  if (redis->cluster) {
    auto cluster = std::make_unique<redis::Cluster>(redis->nodes, store::StoreClientOptions());
    connected = [&cluster = *cluster] { return cluster.complete(); };
    opened.router = std::move(cluster);
  } else if (!redis->master_name.empty()) {
    auto sentinel = std::make_unique<redis::Sentinel>(redis->nodes, redis->master_name,
                                                      store::StoreClientOptions());
    connected = [&sentinel = *sentinel] { return sentinel.Reachable(""); };
    opened.router = std::move(sentinel);
  }
  if (opened.router) {
    opened.store =
        std::make_unique<RedisStore>(*opened.router, settings.RedisKeyPrefix, settings.Retention);
  } else {
    opened.redis =
        std::make_unique<redis::Client>(redis->nodes.front(), store::StoreClientOptions());
    opened.store =
        std::make_unique<RedisStore>(*opened.redis, settings.RedisKeyPrefix, settings.Retention);
    connected = [&client = *opened.redis] { return client.connected(); };
  }
  // A relay that opens its port before Redis answers would refuse its first requests (503)
  // for nothing: give the first connection a moment, but never refuse to start.
  const auto give_up = std::chrono::steady_clock::now() + kRedisStartWait;
  while (!connected() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return opened;
}

// The sweep as the relay's figures see it: how long each takes and what it removes.
class CountedSweeps final : public store::Sweepable {
 public:
  // store and metrics must outlive it.
  CountedSweeps(store::Sweepable& store, metrics::RelayMetrics& metrics)
      : store_(store), metrics_(metrics) {}

  boost::asio::awaitable<void> SweepExpired(std::chrono::nanoseconds ttl,
                                            std::chrono::system_clock::time_point now,
                                            const store::SweepReport& report) override {
    metrics::Stopwatch timer = metrics_.Time();
    // Only an item that is really gone counts as removed.
    store::SweepReport counted = [&](std::string_view name, const Status& removal) {
      if (removal.ok()) metrics_.expired_by_sweep.Add();
      report(name, removal);
    };
    co_await store_.SweepExpired(ttl, now, counted);
    timer.Record(metrics_.StoreSeconds(metrics::StoreOperation::kSweep));
  }

 private:
  store::Sweepable& store_;
  metrics::RelayMetrics& metrics_;
};

// Says state to the service manager, if one listens; a failure is logged, as the service
// manager will act on the silence (a start that times out, a watchdog that fires).
void Tell(const ServiceNotifier& notifier, std::string_view state) {
  if (Status told = notifier.Notify(state); !told.ok()) {
    log::Line("Service manager not told " + std::string(state) + ": " + told.message());
  }
}

// Sends "WATCHDOG=1" every interval from the thread that accepts connections, so that a
// relay whose serving loop hangs falls silent and is restarted.
boost::asio::awaitable<void> FeedWatchdog(const ServiceNotifier& notifier,
                                          std::chrono::microseconds interval) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    Tell(notifier, "WATCHDOG=1");
    timer.expires_after(interval);
    auto [ec] = co_await timer.async_wait(kTuple);
    if (ec) co_return;
  }
}

}  // namespace

int Start(std::string_view config_path, std::string_view version) {
  Result<Config> loaded = LoadConfig(config_path);
  if (!loaded.ok()) {
    log::Line(loaded.error());
    return 1;
  }
  const Config& settings = *loaded;
  if (settings.LogFormat == "json") log::SetFormat(log::Format::kJson);
  std::optional<redis::RedisSetup> redis;
  if (!settings.RedisUrl.empty()) {
    Result<redis::RedisSetup> address = redis::ParseRedisSetup(settings.RedisUrl);
    if (!address.ok()) {  // LoadConfig has refused such a URL already
      log::Line("Config file " + std::string(config_path) + ": " + address.error());
      return 1;
    }
    redis = std::move(address).value();
  }
  const redis::RedisSetup* redis_address = redis ? &*redis : nullptr;
  const uint64_t descriptor_limit = RaiseOpenFileLimit();
  signal(SIGPIPE, SIG_IGN);  // a vanished peer is an error value, never a signal
  mallopt(M_MMAP_THRESHOLD, kMappedBufferThreshold);

  // Durations are measured only when someone can read them.
  metrics::RelayMetrics metrics(!settings.MetricsListen.empty());
  const ServiceNotifier notifier = ServiceNotifier::FromEnvironment();
  std::atomic<bool> stopping{false};
  OpenedStore opened = OpenStore(settings, redis_address, metrics);
  ItemStore& store = *opened.store;
  Listener listener(settings, store, ServingThreads(), metrics);
  listener.LimitConnections(MaxConnectionsFor(settings, descriptor_limit));
  // Caught from before the port opens, so that whoever sees it open can stop the relay.
  boost::asio::signal_set signals(listener.executor(), SIGTERM, SIGINT);
  int caught = 0;
  signals.async_wait([&](const boost::system::error_code& ec, int signal_number) {
    if (ec) return;
    caught = signal_number;
    stopping.store(true, std::memory_order_release);
    Tell(notifier, "STOPPING=1");
    // Back to the default action: a second signal ends the process at once, whatever it
    // is doing. (One that comes before this line is lost, and the stop goes on.)
    signals.clear();
    listener.Stop(kShutdownGrace);
  });
  PrintBanner(settings, redis_address);
  if (Status listening = listener.Listen(settings.Port, settings.ListenAddress); !listening.ok()) {
    log::Line(listening.message());
    return 1;
  }
  // After the listener: its connections must end before the endpoints they look at.
  OperatorView view{.metrics = metrics,
                    .store = store,
                    .stopping = stopping,
                    .serving = listener.executors(),
                    .version = std::string(version)};
  std::unique_ptr<MetricsListener> metrics_listener;
  if (!settings.MetricsListen.empty()) {
    Result<HostPort> at = ParseHostPort(settings.MetricsListen);  // LoadConfig checked it
    metrics_listener = std::make_unique<MetricsListener>(view, TimeLimitsOf(settings));
    Status listening = at.ok() ? metrics_listener->Start(*at) : at.status();
    if (!listening.ok()) {
      log::Line(listening.message());
      return 1;
    }
  }
  std::unique_ptr<CountedSweeps> counted_sweeps;
  std::unique_ptr<SweepThread> sweeps;
  if (opened.needs_sweeps != nullptr) {
    counted_sweeps = std::make_unique<CountedSweeps>(*opened.needs_sweeps, metrics);
    sweeps = std::make_unique<SweepThread>(*counted_sweeps, settings.Retention);
  }
  Tell(notifier, "READY=1");
  if (std::optional<std::chrono::microseconds> interval = WatchdogIntervalFromEnvironment()) {
    boost::asio::co_spawn(listener.executor(), FeedWatchdog(notifier, *interval),
                          boost::asio::detached);
  }
  Result<StopTally> ended = listener.Serve();
  if (!ended.ok()) {
    log::Line(ended.error());
    // The sweep thread may be in the middle of a sweep: leave without waiting for it.
    std::fflush(stdout);
    std::_Exit(1);
  }
  // Every connection has ended, and with it any upload it left unfinished, whose
  // temporary file went with it. Only the sweep is left.
  sweeps.reset();
  log::Line(ShutdownLine(caught, *ended));
  std::fflush(stdout);
  return 0;
}

}  // namespace tavrin::server
