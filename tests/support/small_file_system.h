// A small tmpfs, mounted for one test and unmounted after it. Mounting needs privileges a
// test run may not have: a test checks mounted() and skips without them.
#pragma once

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace tavrin::testing {

class SmallFileSystem {
 public:
  // size: as tmpfs reads it ("8m").
  SmallFileSystem(int inodes, std::string size = "8m");
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return dir_.path(); }
  // Makes the mounted file system read-only, or writable again, in place: whoever holds a
  // directory of it open keeps it.
  bool SetReadOnly(bool read_only);
  // Inodes an unprivileged writer may still use (0 when unknown).
  unsigned long FreeInodes() const;

 private:
  TempDir dir_;
  std::string options_;
  bool mounted_ = false;
};

}  // namespace tavrin::testing
