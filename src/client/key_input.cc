#include "client/key_input.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "client/process_guard.h"
#include "common/unique_fd.h"

namespace tavrin::client {
namespace {

// Turns echo off on a terminal while it lives, and back on (with the line break the user's
// Enter did not show) when it goes.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (!active_) return;
    tcsetattr(fd_, TCSAFLUSH, &saved_);
    std::fputs("\n", stderr);
    std::fflush(stderr);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// While it lives, SIGINT, SIGTERM and SIGHUP no longer end the process at once but can be
// waited for beside the input, so that the prompt puts the terminal back before the signal
// takes effect (see ReadKeyLine).
class SignalWatch {
 public:
  SignalWatch() {
    const sigset_t watched = SignalsHeld::Set();
    fd_.Reset(signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK));
  }

  // Waits until `fd` can be read (true) or a watched signal came (false, its number in
  // `signal_number`). Without a signal descriptor, only the input is waited for.
  bool WaitForInput(int fd, int& signal_number) {
    pollfd watched[2] = {{fd, POLLIN, 0}, {fd_.get(), POLLIN, 0}};
    for (;;) {
      int ready = poll(watched, fd_.valid() ? 2 : 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || watched[1].revents == 0) return true;  // a failure shows in the read
      signalfd_siginfo info;
      if (read(fd_.get(), &info, sizeof info) != sizeof info) continue;
      signal_number = static_cast<int>(info.ssi_signo);
      return false;
    }
  }

 private:
  SignalsHeld held_;
  UniqueFd fd_;
};

// Reads the line into `line`; a watched signal ends it early with its number.
Status ReadLineWatched(int fd, const SecretLineForm& form, std::string& line, SignalWatch* watch,
                       int& signal_number) {
  const std::string what = "read " + std::string(form.what);
  for (;;) {
    if (watch != nullptr && !watch->WaitForInput(fd, signal_number)) return Status();
    char c;
    ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Status::Error(what + ": " + std::strerror(errno));
    if (got == 0 || c == '\n') return Status();
    if (line.size() == form.max_length) return Status::Error(what + ": line too long");
    line.push_back(c);
  }
}

}  // namespace

Result<crypto::SecretBytes> ReadSecretLine(int fd, const SecretLineForm& form) {
  HardenProcess();
  std::string line;
  line.reserve(form.max_length + 1);  // never reallocated, so no copy is left behind
  Status status;
  int signal_number = 0;
  {
    const bool terminal = isatty(fd) == 1;
    if (terminal) {
      std::fwrite(form.prompt.data(), 1, form.prompt.size(), stderr);
      std::fflush(stderr);
    }
    // Declared before the echo is turned off, so that it is turned back on first.
    std::optional<SignalWatch> watch;
    if (terminal) watch.emplace();
    EchoOff quiet(terminal ? fd : -1);
    status = ReadLineWatched(fd, form, line, watch ? &*watch : nullptr, signal_number);
  }
  if (signal_number != 0) {
    // The terminal is as it was: the signal now does what it would have done at once.
    crypto::Cleanse(line);
    raise(signal_number);
    return Status::Error("read " + std::string(form.what) + ": " + strsignal(signal_number));
  }
  if (!status.ok()) {
    crypto::Cleanse(line);
    return status;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return crypto::SecretBytes(std::move(line));
}

}  // namespace tavrin::client
