#include "server/fs_item_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "common/file_error.h"
#include "server/off_thread.h"
#include "server/unique_fd.h"

namespace tavrin::server {
namespace {

using Clock = std::chrono::system_clock;

constexpr std::string_view kProcFd = "/proc/self/fd/";

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads exactly n bytes; false on an error or an early end.
bool ReadExactly(int fd, char* out, size_t n) {
  while (n > 0) {
    ssize_t got = ::read(fd, out, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// The entry names of dir without "." and "..", in ascending byte order.
bool ListNames(const std::string& dir, std::vector<std::string>* names) {
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return false;
  while (dirent* entry = ::readdir(stream)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names->emplace_back(name);
  }
  ::closedir(stream);
  std::sort(names->begin(), names->end());  // char_traits<char> orders as unsigned bytes
  return true;
}

// Whether the entry's modification time lies strictly more than ttl before now. Counted
// in 128 bits so that no file time, however far off, can wrap the subtraction.
bool OlderThan(const struct stat& st, std::chrono::nanoseconds ttl, Clock::time_point now) {
  using Wide = __int128;
  Wide now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  Wide mtime_ns = Wide{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  return now_ns - mtime_ns > Wide{ttl.count()};
}

// Deletes a file, or else an empty directory, as a plain "remove" does.
void RemoveEntry(const std::string& path) {
  if (::unlink(path.c_str()) != 0) ::rmdir(path.c_str());
}

}  // namespace

// The rest of a large item, read on the store's threads. Its last close frees the burned
// item's blocks, which is left to the closer.
class FilesystemStore::Remainder final : public ItemRemainder {
 public:
  Remainder(FilesystemStore* store, UniqueFd fd, uint64_t left)
      : store_(store), fd_(std::move(fd)), left_(left) {}
  ~Remainder() override { store_->closer_.Close(std::move(fd_)); }

  boost::asio::awaitable<Result<size_t>> Read(char* buffer, size_t capacity) override {
    co_return co_await OffThread(store_->files_, [=, this] { return ReadNow(buffer, capacity); });
  }

 private:
  Result<size_t> ReadNow(char* buffer, size_t capacity) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(capacity, left_));
    if (want == 0) return size_t{0};
    ssize_t n;
    do {
      n = ::read(fd_.get(), buffer, want);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Status::Error("read: " + ErrnoText(errno));
    if (n == 0) return Status::Error("read: item ended early");
    left_ -= static_cast<uint64_t>(n);
    return static_cast<size_t>(n);
  }

  FilesystemStore* store_;
  UniqueFd fd_;
  uint64_t left_;
};

// One upload on its way to disk. Remembers the first failure as an operation and errno,
// so that the message can name the item's path once Publish knows the ID.
class FilesystemStore::Incoming final : public IncomingItem {
 public:
  explicit Incoming(FilesystemStore* store) : store_(store) {
    if (store_->nameless_.load(std::memory_order_relaxed) && OpenNameless()) return;
    OpenNamed();
  }

  // An abandoned upload's file is removed and closed (freeing its blocks) on the store's
  // threads.
  ~Incoming() override {
    if (published_) {
      store_->closer_.Close(std::move(fd_));
      return;
    }
    boost::asio::post(store_->files_, [fd = std::move(fd_), path = std::move(temp_path_)] {
      if (!path.empty()) ::unlink(path.c_str());
    });
  }

  boost::asio::awaitable<StoreStatus> Append(std::string_view bytes) override {
    co_return co_await OffThread(store_->files_, [=, this] {
      AppendNow(bytes);
      return StoreStatus();
    });
  }

  uint64_t size() const override { return size_; }

  boost::asio::awaitable<StoreStatus> Publish(std::string_view id,
                                              std::chrono::nanoseconds) override {
    co_return co_await OffThread(store_->files_, [=, this] {
      Status published = PublishNow(id);
      if (published.ok()) return StoreStatus();
      return StoreStatus::Failed(StoreOutcome::kStorageError, published.message());
    });
  }

 private:
  void AppendNow(std::string_view bytes) {
    size_ += bytes.size();
    if (failed_op_ != nullptr) return;
    if (!WriteAll(fd_.get(), bytes)) Fail("write");
  }

  Status PublishNow(std::string_view id) {
    std::string path = store_->PathOf(id);
    if (failed_op_ != nullptr) return FileError(failed_op_, path, failed_errno_);
    if (temp_path_.empty()) {
      char proc_path[64];
      std::snprintf(proc_path, sizeof proc_path, "%.*s%d", static_cast<int>(kProcFd.size()),
                    kProcFd.data(), fd_.get());
      if (::linkat(AT_FDCWD, proc_path, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        return FileError("link", path, errno);
      }
    } else if (::rename(temp_path_.c_str(), path.c_str()) != 0) {
      return FileError("rename", path, errno);
    }
    published_ = true;
    return Status();
  }

  void Fail(const char* op) {
    failed_op_ = op;
    failed_errno_ = errno;
  }

  // True when the attempt settled the matter (opened, or failed for a reason the named
  // route would meet as well).
  bool OpenNameless() {
    fd_.Reset(::open(store_->directory_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
    if (fd_.valid()) return true;
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      store_->nameless_.store(false, std::memory_order_relaxed);  // not on this file system
      return false;
    }
    Fail("open");
    return true;
  }

  void OpenNamed() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      uint64_t n = store_->counter_.fetch_add(1, std::memory_order_relaxed);
      temp_path_ = store_->incoming_ + "/" + std::to_string(::getpid()) + "-" + std::to_string(n);
      fd_.Reset(::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
      if (fd_.valid()) return;
      if (errno == ENOENT && ::mkdir(store_->incoming_.c_str(), 0700) == 0) continue;
      if (errno != EEXIST) break;  // EEXIST: a leftover of an earlier process with our pid
    }
    Fail("open");
    temp_path_.clear();
  }

  FilesystemStore* store_;
  UniqueFd fd_;
  std::string temp_path_;  // empty for a nameless file
  uint64_t size_ = 0;
  const char* failed_op_ = nullptr;
  int failed_errno_ = 0;
  bool published_ = false;
};

FilesystemStore::FilesystemStore(std::string directory, Options options)
    : directory_(std::move(directory)),
      incoming_(PathOf(kIncomingDirectory)),
      nameless_(options.nameless_uploads && ::access("/proc/self/fd", X_OK) == 0) {}

std::string FilesystemStore::PathOf(std::string_view name) const {
  std::string path;
  path.reserve(directory_.size() + 1 + name.size());
  path.append(directory_);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

FilesystemStore::~FilesystemStore() { files_.join(); }

boost::asio::awaitable<Receiving> FilesystemStore::Receive(std::optional<uint64_t>) {
  Receiving receiving;
  receiving.item = co_await OffThread(files_, [this]() -> std::unique_ptr<IncomingItem> {
    return std::make_unique<Incoming>(this);
  });
  co_return receiving;
}

boost::asio::awaitable<TakenItem> FilesystemStore::Take(std::string_view id, std::string* head) {
  co_return co_await OffThread(files_, [=, this] { return TakeNow(id, head); });
}

boost::asio::awaitable<void> FilesystemStore::SweepExpired(
    std::chrono::nanoseconds ttl, Clock::time_point now,
    const std::function<void(std::string_view name)>& removed) {
  co_await OffThread(files_, [&, ttl, now] {
    SweepNow(ttl, now, removed);
    return true;
  });
}

TakenItem FilesystemStore::TakeNow(std::string_view id, std::string* head) {
  TakenItem taken;
  if (id.find_first_of("/\\") != std::string_view::npos || id == "..") return taken;
  taken.outcome = StoreOutcome::kReadError;
  if (id.find('\0') != std::string_view::npos) return taken;  // no file can have that name

  // Only a regular file is ever opened: the storage directory itself (an empty id or
  // "."), subdirectories, links and devices are refused before anything touches them.
  std::string path = PathOf(id);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) taken.outcome = StoreOutcome::kMissing;
    return taken;
  }
  if (!S_ISREG(st.st_mode)) return taken;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) taken.outcome = StoreOutcome::kMissing;
    return taken;
  }
  struct stat opened;
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return taken;

  uint64_t size = static_cast<uint64_t>(opened.st_size);
  size_t head_size = static_cast<size_t>(std::min<uint64_t>(size, kHeadLimit));
  head->resize(head_size);
  if (!ReadExactly(fd.get(), head->data(), head_size)) return taken;

  // The claim: whoever removes the name delivers the item. A name that will not go away
  // for another reason (a read-only directory) still delivers, and the item stays.
  if (::unlink(path.c_str()) != 0 && errno == ENOENT) {
    taken.outcome = StoreOutcome::kMissing;
    return taken;
  }
  taken.outcome = StoreOutcome::kOk;
  taken.size = size;
  if (size > head_size) {
    taken.rest = std::make_unique<Remainder>(this, std::move(fd), size - head_size);
  } else {
    closer_.Close(std::move(fd));
  }
  return taken;
}

void FilesystemStore::SweepNow(std::chrono::nanoseconds ttl, Clock::time_point now,
                               const std::function<void(std::string_view name)>& removed) {
  std::vector<std::string> names;
  if (!ListNames(directory_, &names)) return;
  for (const std::string& name : names) {
    if (name == kIncomingDirectory) {
      SweepIncoming(ttl, now);
      continue;
    }
    std::string path = PathOf(name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (!OlderThan(st, ttl, now)) continue;
    RemoveEntry(path);
    removed(name);
  }
}

// Files left in the private directory by a process that died mid-upload. A live upload
// keeps its file's time fresh with every write.
void FilesystemStore::SweepIncoming(std::chrono::nanoseconds ttl, Clock::time_point now) {
  std::vector<std::string> names;
  if (!ListNames(incoming_, &names)) return;
  for (const std::string& name : names) {
    std::string path = incoming_ + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && OlderThan(st, ttl, now)) ::unlink(path.c_str());
  }
}

}  // namespace tavrin::server
