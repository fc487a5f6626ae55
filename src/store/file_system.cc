#include "store/file_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace tavrin::store {

ssize_t PosixFileSystem::Write(int fd, const void* data, size_t size) {
  return ::write(fd, data, size);
}

int PosixFileSystem::SetTimes(int fd, const timespec times[2]) { return ::futimens(fd, times); }

int PosixFileSystem::LinkOpenFile(int fd, const char* path) {
  char proc_path[64];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, proc_path, AT_FDCWD, path, AT_SYMLINK_FOLLOW);
}

int PosixFileSystem::Rename(const char* from, const char* to) { return ::rename(from, to); }

int PosixFileSystem::Unlink(const char* path) { return ::unlink(path); }

int PosixFileSystem::SyncFileSystem(int fd) { return ::syncfs(fd); }

int PosixFileSystem::SyncDirectory(int fd) { return ::fsync(fd); }

}  // namespace tavrin::store
