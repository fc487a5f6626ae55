#include "common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/file_error.h"
#include "common/unique_fd.h"

namespace tavrin {

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return EIO;  // no progress, and no errno to say why
    data.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

Status WriteWholeDescriptor(int fd, std::string_view name, std::string_view data) {
  if (int error = WriteAll(fd, data); error != 0) return FileError("write", name, error);
  return Status();
}

Result<std::string> ReadWholeFile(const std::string& path, size_t limit, size_t spare) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return FileError("open", path, errno);
  return ReadWholeDescriptor(fd.get(), path, limit, spare);
}

Result<std::string> ReadWholeDescriptor(int fd, std::string_view name, size_t limit, size_t spare) {
  struct stat info;
  bool sized = fstat(fd, &info) == 0 && info.st_size > 0;
  // Sized to the file up front so a large file is never copied while it grows; whatever
  // turns up beyond that size (a growing file, or one whose size says nothing) is appended.
  std::string content;
  const size_t expected = sized ? std::min(static_cast<size_t>(info.st_size), limit + 1) : 0;
  content.reserve(expected + spare);
  content.resize(expected);
  size_t used = 0;
  char spill[64 * 1024];
  while (used <= limit) {
    bool into_content = used < content.size();
    char* target = into_content ? content.data() + used : spill;
    size_t room = into_content ? content.size() - used : std::min(sizeof spill, limit + 1 - used);
    ssize_t got = ::read(fd, target, room);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return FileError("read", name, errno);
    if (got == 0) break;
    if (into_content) {
      used += static_cast<size_t>(got);
    } else {
      content.append(spill, static_cast<size_t>(got));
      used = content.size();
    }
  }
  content.resize(used);
  return content;
}

}  // namespace tavrin
