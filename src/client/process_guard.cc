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

// Whether the process ignores the signal, as it does when it inherited it ignored (run under
// nohup, or as a background job of a shell without job control).
bool Ignored(int number) {
  struct sigaction action;
  return sigaction(number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

}  // namespace

bool SignalsHeld::Waiting() {
  sigset_t waiting;
  if (sigpending(&waiting) != 0) return false;
  const sigset_t held = Set();
  for (int number : kHeldSignals) {
    if (sigismember(&held, number) == 1 && sigismember(&waiting, number) == 1) return true;
  }
  return false;
}

sigset_t SignalsHeld::Set() {
  sigset_t held;
  sigemptyset(&held);
  // A blocked signal stays pending even when its action is to ignore it: held back too, an
  // ignored signal would be seen as waiting and end a run it must not touch.
  for (int number : kHeldSignals) {
    if (!Ignored(number)) sigaddset(&held, number);
  }
  return held;
}

SignalsHeld::SignalsHeld() {
  const sigset_t held = Set();
  pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace tavrin::client
