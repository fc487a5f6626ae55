#include "client/piped_input.h"

#include <unistd.h>

#include "client/file_io.h"

namespace tavrin::client {

Status RefuseTerminal(int fd) {
  if (isatty(fd) == 1) return Status::Error("standard input is a terminal");
  return Status();
}

Result<std::string> ReadPipedInput(int fd, size_t limit) {
  if (Status piped = RefuseTerminal(fd); !piped.ok()) return piped;
  return ReadWholeDescriptor(fd, "standard input", limit);
}

}  // namespace tavrin::client
