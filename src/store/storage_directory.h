// The storage directory as the directory store reaches into it: through one descriptor,
// opened once, so that every name is looked up inside the directory the relay was given
// and no link or renamed folder on the way can send a call elsewhere.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "common/unique_fd.h"

namespace tavrin::store {

class StorageDirectory {
 public:
  // path: the directory (need not exist yet; it is opened on first use, and kept open from
  // then on, whatever later happens to its path).
  explicit StorageDirectory(std::string path);

  // The directory's descriptor, or -1 with errno set while it cannot be opened.
  int Fd();

  const std::string& path() const { return path_; }
  // The path of the entry called name, for messages.
  std::string PathOf(std::string_view name) const;

  // Calls visit with each entry name of the directory at dir except "." and "..", in the
  // order the file system lists them, reading the listing as it goes (memory does not
  // grow with the number of entries). Entries may be removed from inside visit. False
  // when the directory cannot be listed.
  static bool ForEachName(int dir, const std::function<void(const char* name)>& visit);

  // The private folder `name` inside the directory, opened without following a link and
  // only when it is a directory of this process's user with mode 0700, as made here: a
  // folder someone else made, or a link in its place, is never written into nor cleared.
  // create: make it when missing. Invalid with errno set otherwise (EPERM for a folder
  // that is not private).
  UniqueFd OpenPrivateFolder(const char* name, bool create);

 private:
  const std::string path_;
  std::mutex opening_;
  UniqueFd fd_;                  // set once, under opening_
  std::atomic<int> opened_{-1};  // fd_'s number once set
};

}  // namespace tavrin::store
