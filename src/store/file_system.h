// The file system calls through which the item store changes what outlives a crash:
// writes, the file times that date an item, the link or rename that names it, the unlink
// that burns one, and the syncs that make them last. Abstract so that tests can make a call
// fail or simulate a crash that drops whatever was not synced; PosixFileSystem is the real
// one. Names are given relative to an open directory, so that nothing a path passes
// through can be swapped for a link between two calls.
#pragma once

#include <sys/types.h>

#include <ctime>

#include <cstddef>

namespace tavrin::store {

// Each call returns what the system call of its name returns, with errno set on failure.
// Every method may be called from many threads at once.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual ssize_t Write(int fd, const void* data, size_t size) = 0;
  // Sets the access and modification times of the open file fd (futimens).
  virtual int SetTimes(int fd, const timespec times[2]) = 0;
  // Gives the open, nameless file fd the name `name` in directory dir (linkat through
  // /proc/self/fd).
  virtual int LinkOpenFile(int fd, int dir, const char* name) = 0;
  // renameat: from in from_dir becomes to in to_dir.
  virtual int Rename(int from_dir, const char* from, int to_dir, const char* to) = 0;
  // unlinkat of a name that is not a directory.
  virtual int Unlink(int dir, const char* name) = 0;
  // Puts everything written, linked, renamed and unlinked so far on the file system that
  // holds fd on stable storage (syncfs).
  virtual int SyncFileSystem(int fd) = 0;
  // Puts the names linked, renamed into and unlinked from the directory fd so far on
  // stable storage (fsync), and no file's data.
  virtual int SyncDirectory(int fd) = 0;
};

class PosixFileSystem final : public FileSystem {
 public:
  ssize_t Write(int fd, const void* data, size_t size) override;
  int SetTimes(int fd, const timespec times[2]) override;
  int LinkOpenFile(int fd, int dir, const char* name) override;
  int Rename(int from_dir, const char* from, int to_dir, const char* to) override;
  int Unlink(int dir, const char* name) override;
  int SyncFileSystem(int fd) override;
  int SyncDirectory(int fd) override;
};

}  // namespace tavrin::store
