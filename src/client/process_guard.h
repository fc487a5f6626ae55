// Settings of the client process that protect the key it holds and keep a failing terminal
// from ending a run part-way.
#pragma once

#include <csignal>

#include "client/cancellation.h"

namespace tavrin::client {

// Keeps the key out of core dumps: no core file is written and the process is not dumpable
// (nor open to another user's debugger). A closed standard output becomes a write error that
// the run reports, instead of a SIGPIPE that would kill it after the item was burnt.
void HardenProcess();

// Holds SIGINT, SIGTERM and SIGHUP (unless ignored) back while it lives, so that work which must
// not be left half done (a temporary file not yet renamed or removed) finishes first; a signal that
// came meanwhile takes effect as soon as the holder is gone.
class SignalsHeld {
 public:
  // Whether a signal held back is waiting: work that can stop early (a download) should,
  // so that the signal takes effect soon after.
  static bool Waiting();
  // The signals held back: those of SIGINT, SIGTERM and SIGHUP whose action is not to be
  // ignored. One the process inherited as ignored has no effect at all.
  static sigset_t Set();

  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Requested while a held-back signal waits: a download that can stop early should, so that
// the signal takes effect soon after its temporary file is gone.
class HeldSignalCancellation final : public Cancellation {
 public:
  bool Requested() const override { return SignalsHeld::Waiting(); }
};

}  // namespace tavrin::client
