// What the storage directory tells whoever operates the relay: its figures and whether it
// can take an upload now.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_error.h"
#include "common/unique_fd.h"
#include "store/filesystem_store.h"
#include "store/off_thread.h"

namespace tavrin::store {

metrics::StoreFigures FilesystemStore::Figures() const {
  metrics::StoreFigures figures;
  figures.items = usage_.stored_items();
  figures.bytes = usage_.stored_bytes();
  if (std::optional<UsageAccount::Disk> disk = ReadDisk()) {
    figures.free_bytes = disk->free;
    figures.free_inodes = disk->free_inodes;
  }
  return figures;
}

// Creates a file without a name, which leaves nothing behind, so that the check holds for
// a relay running with privileges that permission bits do not stop (a read-only mount,
// a directory that is gone or replaced, a full inode table all fail it). Where the file
// system cannot make such a file, the permission check stands in.
Status FilesystemStore::CheckWritable() const {
  const std::string& path = directory_.path();
  const int dir = directory_.Fd();
  if (dir < 0) return FileError("storage directory not writable:", path, errno);
  UniqueFd probe(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (!probe.valid()) {
    const int error = errno;
    if (error != EOPNOTSUPP && error != EISDIR) {
      return FileError("storage directory not writable:", path, error);
    }
    if (::faccessat(dir, ".", W_OK | X_OK, 0) != 0) {
      return FileError("storage directory not writable:", path, errno);
    }
  }
  return Status();
}

boost::asio::awaitable<Status> FilesystemStore::CheckReady() {
  co_return co_await OffThread(files_, [this]() -> Status {
    if (Status writable = CheckWritable(); !writable.ok()) return writable;
    if (Status room = usage_.CheckReserve(); !room.ok()) {
      return Status::Error("storage " + room.message());
    }
    return Status();
  });
}

}  // namespace tavrin::store
