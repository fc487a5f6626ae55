#include "common/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tavrin {

Status FillRandom(void* out, size_t size) {
  auto* next = static_cast<unsigned char*>(out);
  while (size > 0) {
    // Reads above 256 bytes may come back short, or be cut by a signal.
    ssize_t got = ::getrandom(next, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Status::Error(std::string("random source: ") + std::strerror(errno));
    }
    next += got;
    size -= static_cast<size_t>(got);
  }
  return Status();
}

}  // namespace tavrin
