#include "client/key_input.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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

}  // namespace

Result<crypto::SecretBytes> ReadKeyLine(int fd) {
  std::string line;
  line.reserve(kMaxKeyLine + 1);  // never reallocated, so no copy of the key is left behind
  crypto::SecretBytes held;
  {
    const bool terminal = isatty(fd) == 1;
    if (terminal) {
      std::fputs("Key: ", stderr);
      std::fflush(stderr);
    }
    EchoOff quiet(terminal ? fd : -1);
    for (;;) {
      char c;
      ssize_t got = read(fd, &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        crypto::Cleanse(line);
        return Status::Error(std::string("read key: ") + std::strerror(errno));
      }
      if (got == 0 || c == '\n') break;
      if (line.size() == kMaxKeyLine) {
        crypto::Cleanse(line);
        return Status::Error("read key: line too long");
      }
      line.push_back(c);
    }
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return crypto::SecretBytes(std::move(line));
}

}  // namespace tavrin::client
