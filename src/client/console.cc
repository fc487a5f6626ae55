/*
 * Passes the dialogue through stdout's buffer and turns failures into exit status 1.
 */
#include "client/console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace tavrin::client {

void Say(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int Fail(std::string_view line) {
  Say(line);
  return 1;
}

Status OutputStatus() {
  // Cleared first so that a stale errno is not given as the reason for this flush.
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  // The stream's error flag persists, so a write that failed in an earlier Say shows here even if
  // this flush succeeds.
  if (flushed && !std::ferror(stdout)) return Status();
  std::string why = "cannot write to standard output";
  if (!flushed && errno != 0) why += std::string(": ") + std::strerror(errno);
  return Status::Error(why);
}

int FailOutput(const Status& why) {
  std::fprintf(stderr, "tavrin: %s\n", why.message().c_str());
  std::fflush(stderr);
  return 1;
}

}  // namespace tavrin::client
