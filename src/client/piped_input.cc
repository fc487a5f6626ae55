#include "client/piped_input.h"

#include <unistd.h>

#include "common/file_io.h"

namespace tavrin::client {

Status RefuseTerminal(int fd) {
  if (isatty(fd) == 1) return Status::Error("standard input is a terminal");
  return Status();
}

Result<std::string> ReadPipedInput(int fd, size_t limit, size_t capacity) {
  if (Status piped = RefuseTerminal(fd); !piped.ok()) return piped;
  // A pipe has no size to go by: the whole capacity is spare room.
  return ReadWholeDescriptor(fd, "standard input", limit, capacity);
}

}  // namespace tavrin::client
