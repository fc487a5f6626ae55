/*
 * Forwards each FileSystem call to its POSIX or Linux system call, leaving the result and errno as
 * they come.
 */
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

int PosixFileSystem::LinkOpenFile(int fd, int dir, const char* name) {
  // The prefix is 14 characters and an int at most 11, so 64 bytes always suffice.
  char proc_path[64];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  // The /proc entry is a symbolic link; without AT_SYMLINK_FOLLOW linkat would try to link that
  // entry instead of the open file.
  return ::linkat(AT_FDCWD, proc_path, dir, name, AT_SYMLINK_FOLLOW);
}

int PosixFileSystem::Rename(int from_dir, const char* from, int to_dir, const char* to) {
  return ::renameat(from_dir, from, to_dir, to);
}

int PosixFileSystem::Unlink(int dir, const char* name) { return ::unlinkat(dir, name, 0); }

int PosixFileSystem::SyncFileSystem(int fd) { return ::syncfs(fd); }

int PosixFileSystem::SyncDirectory(int fd) { return ::fsync(fd); }

}  // namespace tavrin::store
