#include "server/server.h"

#include <signal.h>
#include <sys/resource.h>

#include <boost/asio/signal_set.hpp>
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "common/duration.h"
#include "common/log.h"
#include "server/config.h"
#include "server/fs_item_store.h"
#include "server/listener.h"
#include "server/shutdown.h"
#include "server/sweep.h"

namespace tavrin::server {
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

void PrintBanner() {
  std::printf("Tavrin Daemon listening on :%s (Storage: %s, MaxSize: %" PRId64 " bytes)\n",
              config.Port.c_str(), config.StoragePath.c_str(), config.MaxFileSize);
  std::fflush(stdout);
}

}  // namespace

int Start(std::string_view config_path) {
  if (Status loaded = LoadConfig(config_path); !loaded.ok()) {
    log::Line(loaded.message());
    return 1;
  }
  // LoadConfig has refused any retention that does not parse.
  const std::chrono::nanoseconds retention = ParseDuration(config.Retention).value();
  const uint64_t descriptor_limit = RaiseOpenFileLimit();
  signal(SIGPIPE, SIG_IGN);  // a vanished peer is an error value, never a signal

  FilesystemStore store(config.StoragePath,
                        {.sync = config.Sync,
                         .min_free_percent = static_cast<uint64_t>(config.MinFreePercent),
                         .min_free_bytes = static_cast<uint64_t>(config.MinFreeBytes),
                         .max_total_bytes = static_cast<uint64_t>(config.MaxTotalBytes),
                         .max_items = static_cast<uint64_t>(config.MaxItems)});
  Listener listener(store, ServingThreads());
  listener.LimitConnections(MaxConnectionsFor(config, descriptor_limit));
  // Caught from before the port opens, so that whoever sees it open can stop the relay.
  boost::asio::signal_set signals(listener.executor(), SIGTERM, SIGINT);
  int caught = 0;
  signals.async_wait([&](const boost::system::error_code& ec, int signal_number) {
    if (ec) return;
    caught = signal_number;
    // Back to the default action: a second signal ends the process at once, whatever it
    // is doing. (One that comes before this line is lost, and the stop goes on.)
    signals.clear();
    listener.Stop(kShutdownGrace);
  });
  PrintBanner();
  if (Status listening = listener.Listen(config.Port, config.ListenAddress); !listening.ok()) {
    log::Line(listening.message());
    return 1;
  }
  auto sweeps = std::make_unique<SweepThread>(store, retention);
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
