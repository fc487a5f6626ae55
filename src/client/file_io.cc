#include "client/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/file_error.h"

namespace tavrin::client {
namespace {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  // Closes now, reporting the errno of a failed close (0 when it succeeded).
  int Close() {
    int result = close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Writes everything, retrying short writes; returns 0 or the errno of the failure.
int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    data.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

// A name for the temporary file beside `path` that no other run is using.
std::string TemporaryName(const std::string& path, int attempt) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  return dir + ".tavrin-" + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".part";
}

}  // namespace

Result<std::string> ReadWholeFile(const std::string& path, size_t limit, size_t spare) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return FileError("open", path, errno);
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
    ssize_t got = read(fd, target, room);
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

Status WriteWholeDescriptor(int fd, std::string_view name, std::string_view data) {
  if (int error = WriteAll(fd, data); error != 0) return FileError("write", name, error);
  return Status();
}

Status ReplaceFile(const std::string& path, std::string_view data) {
  std::string temporary;
  int fd_number = -1;
  for (int attempt = 0; fd_number < 0; ++attempt) {
    temporary = TemporaryName(path, attempt);
    fd_number = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_number < 0 && (errno != EEXIST || attempt >= 100)) return FileError("open", path, errno);
  }
  UniqueFd fd(fd_number);
  int error = WriteAll(fd.get(), data);
  int close_error = fd.Close();
  if (error == 0) error = close_error;
  if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return FileError("open", path, errno);
  }
  if (error != 0) {
    unlink(temporary.c_str());
    return FileError("write", path, error);
  }
  return Status();
}

}  // namespace tavrin::client
