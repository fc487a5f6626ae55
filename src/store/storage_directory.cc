/*
 * Opens the directory on demand, caches its descriptor, and resolves folder names relative to it.
 * Fd() fills the cache and OpenPrivateFolder starts from it, while ForEachName works on whatever
 * directory descriptor it is handed. A failed open leaves its reason in errno for the caller.
 */
#include "store/storage_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace tavrin::store {
namespace {

constexpr mode_t kPrivateMode = 0700;

struct CloseDir {
  void operator()(DIR* stream) const { ::closedir(stream); }
};

}  // namespace

// The result is dropped on purpose: a failed open caches nothing, so the next Fd() tries again.
StorageDirectory::StorageDirectory(std::string path) : path_(std::move(path)) { (void)Fd(); }

int StorageDirectory::Fd() {
  int fd = opened_.load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  std::lock_guard lock(opening_);
  // Checked again under the lock, since another thread may have opened the directory while this
  // one waited.
  if (!fd_.valid()) {
    fd_.Reset(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd_.valid()) return -1;  // errno from the open; the unlock leaves it
  }
  opened_.store(fd_.get(), std::memory_order_release);
  return fd_.get();
}

std::string StorageDirectory::PathOf(std::string_view name) const {
  std::string path;
  path.reserve(path_.size() + 1 + name.size());
  path.append(path_);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

bool StorageDirectory::ForEachName(int dir, const std::function<void(const char* name)>& visit) {
  // A description of its own, so that two listings at once do not share a position.
  int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return false;
  // On success the stream owns listing and closedir closes it; on failure it is still ours to
  // close.
  std::unique_ptr<DIR, CloseDir> stream(::fdopendir(listing));
  if (stream == nullptr) {
    ::close(listing);
    return false;
  }
  while (dirent* entry = ::readdir(stream.get())) {
    std::string_view name = entry->d_name;
    // The name lies in readdir's buffer, so a visitor that keeps it past its return must copy it.
    if (name != "." && name != "..") visit(entry->d_name);
  }
  return true;
}

UniqueFd StorageDirectory::OpenPrivateFolder(const char* name, bool create) {
  int dir = Fd();
  if (dir < 0) return UniqueFd();
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd folder(::openat(dir, name, flags));
  if (!folder.valid() && errno == ENOENT && create && ::mkdirat(dir, name, kPrivateMode) == 0) {
    folder.Reset(::openat(dir, name, flags));
    // The creation mask may have narrowed the mode; the check below wants it exact.
    if (folder.valid() && ::fchmod(folder.get(), kPrivateMode) != 0) return UniqueFd();
  }
  if (!folder.valid()) return folder;
  struct stat st;
  if (::fstat(folder.get(), &st) != 0) return UniqueFd();
  // Checked on the open descriptor, so what passes is the very folder returned. The mask includes
  // the set-id and sticky bits: 0750 and 01700 both fail.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != kPrivateMode) {
    errno = EPERM;
    return UniqueFd();
  }
  return folder;
}

}  // namespace tavrin::store
