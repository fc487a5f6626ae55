#include "server/server.h"

#include <signal.h>
#include <sys/resource.h>

#include <cinttypes>
#include <cstdio>

#include "common/log.h"
#include "server/config.h"
#include "server/duration.h"
#include "server/fs_item_store.h"
#include "server/listener.h"
#include "server/sweep.h"

namespace tavrin::server {
namespace {

// Every connection holds a descriptor; the soft default (often 1024) would cap the
// relay's concurrent clients long before anything else does.
void RaiseOpenFileLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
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
  RaiseOpenFileLimit();
  signal(SIGPIPE, SIG_IGN);  // a vanished peer is an error value, never a signal

  FilesystemStore store(config.StoragePath);
  Listener listener(store, ServingThreads());
  PrintBanner();
  if (Status listening = listener.Listen(config.Port); !listening.ok()) {
    log::Line(listening.message());
    return 1;
  }
  StartHourlySweeps(store, retention);
  Status ended = listener.Serve();
  log::Line(ended.message());
  // The sweep thread still holds the store: leave without unwinding under it.
  std::fflush(stdout);
  std::_Exit(1);
}

}  // namespace tavrin::server
