/*
 * Mounts a size- and inode-limited tmpfs over a temporary directory. The destructor body unmounts
 * it before the member dir_ is destroyed, so the directory is no longer a mount point when it is
 * removed.
 */
#include "support/small_file_system.h"

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <utility>

namespace tavrin::testing {

SmallFileSystem::SmallFileSystem(int inodes, std::string size)
    : options_("size=" + std::move(size) + ",nr_inodes=" + std::to_string(inodes)) {
  mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options_.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
  // MNT_DETACH lets the unmount succeed even while something below is still open.
  if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

bool SmallFileSystem::SetReadOnly(bool read_only) {
  const unsigned long flags = MS_REMOUNT | (read_only ? MS_RDONLY : 0);
  return mounted_ && ::mount("tmpfs", dir_.path().c_str(), "tmpfs", flags, options_.c_str()) == 0;
}

unsigned long SmallFileSystem::FreeInodes() const {
  struct statvfs fs {};
  return ::statvfs(dir_.path().c_str(), &fs) == 0 ? fs.f_favail : 0;
}

}  // namespace tavrin::testing
