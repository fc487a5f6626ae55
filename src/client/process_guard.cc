#include "client/process_guard.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace tavrin::client {

void HardenProcess() {
  const rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  std::signal(SIGPIPE, SIG_IGN);
}

namespace {

constexpr int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

bool SignalsHeld::Waiting() {
  sigset_t waiting;
  if (sigpending(&waiting) != 0) return false;
  for (int number : kHeldSignals) {
    if (sigismember(&waiting, number) == 1) return true;
  }
  return false;
}

sigset_t SignalsHeld::Set() {
  sigset_t held;
  sigemptyset(&held);
  for (int number : kHeldSignals) sigaddset(&held, number);
  return held;
}

SignalsHeld::SignalsHeld() {
  const sigset_t held = Set();
  pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace tavrin::client
