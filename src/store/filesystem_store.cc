#include "store/filesystem_store.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "common/file_error.h"
#include "common/unique_fd.h"
#include "protocol/item_id.h"
#include "store/file_times.h"
#include "store/off_thread.h"

namespace tavrin::store {
namespace {

using Clock = std::chrono::system_clock;

bool WriteAll(FileSystem& fs, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = fs.Write(fd, bytes.data(), bytes.size());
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

StoreStatus Missing() { return StoreStatus::Failed(StoreOutcome::kMissing, ""); }

PosixFileSystem& RealFileSystem() {
  static PosixFileSystem real;  // holds no state
  return real;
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
    if (!published_) store_->usage_.Released(size_);
    if (published_) {
      store_->closer_.Close(std::move(fd_));
      return;
    }
    boost::asio::post(store_->files_, [fd = std::move(fd_), folder = std::move(folder_),
                                       name = std::move(temp_name_)] {
      if (!name.empty()) ::unlinkat(folder.get(), name.c_str(), 0);
    });
  }

  boost::asio::awaitable<StoreStatus> Append(std::string_view bytes) override {
    co_return co_await OffThread(store_->files_, [=, this] {
      if (Status admitted = store_->usage_.AdmitBytes(bytes.size()); !admitted.ok()) {
        return StoreStatus::Failed(StoreOutcome::kFull, admitted.message());
      }
      AppendNow(bytes);
      return StoreStatus();
    });
  }

  uint64_t size() const override { return size_; }

  // With syncing on, one shared sync after the link covers both the bytes and the name,
  // and only then is the ID sent. That keeps every guarantee that matters: the ID reaches
  // nobody before the 200, which goes out only after a sync that covers the data and the
  // name, so no acknowledged item can be missing or short. A crash before that sync may
  // leave a short item under its name, but nobody was given that name (IDs are random,
  // 122 bits), so nobody can download it, and the sweep removes it at its retention.
  boost::asio::awaitable<StoreStatus> Publish(std::string_view id,
                                              std::chrono::nanoseconds lifetime) override {
    std::string path = store_->PathOf(id);
    if (failed_op_ != nullptr) {
      co_return StoreError(FileError(failed_op_, path, failed_errno_));
    }
    Status linked =
        co_await OffThread(store_->files_, [&] { return LinkNow(std::string(id), lifetime); });
    if (!linked.ok()) co_return StoreError(linked);
    if (Status synced = co_await store_->MakeDurable(path, /*data=*/true); !synced.ok()) {
      // Not acknowledged, so not kept either.
      co_await OffThread(store_->files_, [&] {
        return store_->fs_.Unlink(store_->directory_.Fd(), std::string(id).c_str());
      });
      store_->usage_.Removed(size_);
      co_return StoreError(synced);
    }
    co_return StoreStatus();
  }

 private:
  void AppendNow(std::string_view bytes) {
    size_ += bytes.size();
    if (failed_op_ != nullptr) return;
    if (!WriteAll(store_->fs_, fd_.get(), bytes)) Fail("write");
  }

  static StoreStatus StoreError(const Status& failure) {
    return StoreStatus::Failed(StoreOutcome::kStorageError, failure.message());
  }

  // The file is dated before it is named, so that no one ever sees the item with more
  // life than it was given, and the sync that follows the name covers the date as well.
  Status LinkNow(const std::string& id, std::chrono::nanoseconds lifetime) {
    const std::string path = store_->PathOf(id);
    if (Status dated = DateBack(path, lifetime); !dated.ok()) return dated;
    // Open since the upload began (its file was made inside it).
    const int dir = store_->directory_.Fd();
    if (temp_name_.empty()) {
      if (store_->fs_.LinkOpenFile(fd_.get(), dir, id.c_str()) != 0) {
        return FileError("link", path, errno);
      }
    } else if (store_->fs_.Rename(folder_.get(), temp_name_.c_str(), dir, id.c_str()) != 0) {
      return FileError("rename", path, errno);
    }
    published_ = true;
    store_->usage_.Published(size_);
    return Status();
  }

  // Sets the file's time back by what the lifetime falls short of the retention. A file
  // that cannot be dated is not published: it would outlive what its sender asked for.
  // That includes a time the file system quietly moves to the earliest it can hold (ext4
  // stops at 1901), which only a retention of more than a century can ask for.
  Status DateBack(const std::string& path, std::chrono::nanoseconds lifetime) {
    const std::chrono::nanoseconds retention = store_->limits_.retention;
    if (retention == std::chrono::nanoseconds::max() || lifetime >= retention) return Status();
    lifetime = std::max(lifetime, std::chrono::nanoseconds::zero());
    const timespec times[2] = {{0, UTIME_OMIT}, TimeBefore(Clock::now(), retention - lifetime)};
    if (store_->fs_.SetTimes(fd_.get(), times) != 0) return FileError("futimens", path, errno);
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return FileError("stat", path, errno);
    if (st.st_mtim.tv_sec > times[1].tv_sec + kCoarsestFileTime) {
      return FileError("futimens", path, ERANGE);
    }
    return Status();
  }

  void Fail(const char* op) {
    failed_op_ = op;
    failed_errno_ = errno;
  }

  // True when the attempt settled the matter (opened, or failed for a reason the named
  // route would meet as well).
  bool OpenNameless() {
    const int dir = store_->directory_.Fd();
    if (dir < 0) {
      Fail("open");
      return true;
    }
    fd_.Reset(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
    if (fd_.valid()) return true;
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      store_->nameless_.store(false, std::memory_order_relaxed);  // not on this file system
      return false;
    }
    Fail("open");
    return true;
  }

  void OpenNamed() {
    folder_ = store_->directory_.OpenPrivateFolder(kIncomingDirectory.data(), /*create=*/true);
    for (int attempt = 0; folder_.valid() && attempt < 100; ++attempt) {
      uint64_t n = store_->counter_.fetch_add(1, std::memory_order_relaxed);
      temp_name_ = std::to_string(::getpid()) + "-" + std::to_string(n);
      fd_.Reset(::openat(folder_.get(), temp_name_.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
      if (fd_.valid()) return;
      if (errno != EEXIST) break;  // EEXIST: a leftover of an earlier process with our pid
    }
    Fail("open");
    temp_name_.clear();
  }

  FilesystemStore* store_;
  UniqueFd fd_;
  UniqueFd folder_;        // the private folder, for a named file
  std::string temp_name_;  // empty for a nameless file
  uint64_t size_ = 0;
  const char* failed_op_ = nullptr;
  int failed_errno_ = 0;
  bool published_ = false;
};

FilesystemStore::FilesystemStore(std::string directory, Options options)
    : directory_(std::move(directory)),
      fs_(options.file_system != nullptr ? *options.file_system : RealFileSystem()),
      limits_(options),
      usage_({.min_free_percent = options.min_free_percent,
              .min_free_bytes = options.min_free_bytes,
              .min_free_inodes = options.min_free_inodes,
              .max_total_bytes = options.max_total_bytes,
              .max_items = options.max_items},
             [this] { return ReadDisk(); }),
      sync_(options.sync ? std::make_unique<GroupSync>([this](bool data) { return SyncOnce(data); })
                         : nullptr),
      nameless_(options.nameless_uploads && ::access("/proc/self/fd", X_OK) == 0) {
  CountStored();
}

std::string FilesystemStore::PathOf(std::string_view name) const { return directory_.PathOf(name); }

FilesystemStore::~FilesystemStore() { files_.join(); }

boost::asio::awaitable<StoreResult<std::unique_ptr<IncomingItem>>> FilesystemStore::Receive(
    std::string_view, std::optional<uint64_t> announced) {
  co_return co_await OffThread(
      files_, [this, announced]() -> StoreResult<std::unique_ptr<IncomingItem>> {
        if (Status admitted = usage_.AdmitUpload(announced); !admitted.ok()) {
          return StoreStatus::Failed(StoreOutcome::kFull, admitted.message());
        }
        return std::make_unique<Incoming>(this);
      });
}

// statvfs reads counters the file system keeps; it costs no scan.
std::optional<UsageAccount::Disk> FilesystemStore::ReadDisk() const {
  struct statvfs fs;
  const int dir = directory_.Fd();
  if (dir < 0 || ::fstatvfs(dir, &fs) != 0) return std::nullopt;
  auto bytes = [&fs](uint64_t blocks) {
    unsigned __int128 wide = static_cast<unsigned __int128>(blocks) * fs.f_frsize;
    return static_cast<uint64_t>(std::min<unsigned __int128>(wide, UINT64_MAX));
  };
  return UsageAccount::Disk{.size = bytes(fs.f_blocks),
                            .free = bytes(fs.f_bavail),
                            .inodes = fs.f_files,
                            .free_inodes = fs.f_favail};
}

void FilesystemStore::CountStored() {
  const int dir = directory_.Fd();
  if (dir < 0) return;
  StorageDirectory::ForEachName(dir, [&](const char* name) {
    struct stat st;
    if (protocol::IsMintedItemId(name) && ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode)) {
      usage_.Counted(static_cast<uint64_t>(st.st_size));
    }
  });
}

// A batch of claims and sweeps only changed names in the storage directory, and a sync of
// that directory is all it needs; that spares it the writeback of whatever else the file
// system holds unwritten. Uploads need their data too: one syncfs covers every file of
// the batch at the cost of one journal commit, where an fdatasync of each would flush the
// device's cache once per file.
int FilesystemStore::SyncOnce(bool data) {
  const int directory = directory_.Fd();
  if (directory < 0) return errno;
  int result = data ? fs_.SyncFileSystem(directory) : fs_.SyncDirectory(directory);
  return result == 0 ? 0 : errno;
}

boost::asio::awaitable<Status> FilesystemStore::MakeDurable(std::string_view path, bool data) {
  if (sync_ == nullptr) co_return Status();
  int error = co_await sync_->Sync(data);
  if (error != 0) co_return FileError("sync", path, error);
  co_return Status();
}

// Whether the kernel knows, from what it has cached alone, that no item is named id.
// False when it cannot tell without reading the disk (or cannot look that way at all), so
// the answer never blocks the calling thread.
bool FilesystemStore::KnownMissing(std::string_view id) {
  if (!cached_lookups_.load(std::memory_order_relaxed)) return false;
  const int dir = directory_.Fd();
  if (dir < 0) return false;
  const std::string name(id);
  open_how how{};
  how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_CACHED;
  UniqueFd found(static_cast<int>(::syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how)));
  if (found.valid()) return false;
  if (errno == ENOSYS || errno == EINVAL) {
    cached_lookups_.store(false, std::memory_order_relaxed);  // an older kernel
  }
  return errno == ENOENT;
}

// The claim is made durable before anything is delivered, so that a crash cannot bring
// back an item already handed out. A request for an item that is not there, the commonest
// request that costs no disk work, is answered on the caller's thread when the kernel's
// caches can tell, which spares it two hand-overs between threads.
boost::asio::awaitable<StoreResult<TakenItem>> FilesystemStore::Take(std::string_view id,
                                                                     std::string* head) {
  if (!protocol::IsMintedItemId(id) || KnownMissing(id)) co_return Missing();
  StoreResult<TakenItem> taken =
      co_await OffThread(files_, [=, this] { return TakeNow(id, head); });
  if (!taken.ok()) co_return taken;
  if (Status synced = co_await MakeDurable(PathOf(id)); !synced.ok()) {
    co_return StoreStatus::Failed(StoreOutcome::kReadError, synced.message());
  }
  co_return taken;
}

boost::asio::awaitable<StoreResult<uint64_t>> FilesystemStore::Peek(std::string_view id) {
  if (!protocol::IsMintedItemId(id) || KnownMissing(id)) co_return Missing();
  co_return co_await OffThread(files_, [=, this] { return PeekNow(std::string(id)); });
}

StoreResult<uint64_t> FilesystemStore::PeekNow(const std::string& id) {
  const int dir = directory_.Fd();
  struct stat st;
  if (dir < 0 || ::fstatat(dir, id.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Missing() : StoreStatus::Failed(StoreOutcome::kReadError, "");
  }
  if (!S_ISREG(st.st_mode)) return StoreStatus::Failed(StoreOutcome::kReadError, "");
  if (OlderThan(st, limits_.retention, Clock::now())) return Missing();
  return static_cast<uint64_t>(st.st_size);
}

boost::asio::awaitable<void> FilesystemStore::SweepExpired(std::chrono::nanoseconds ttl,
                                                           Clock::time_point now,
                                                           const SweepReport& report) {
  co_await OffThread(files_, [&, ttl, now] {
    SweepNow(ttl, now, report);
    return true;
  });
  // So that a crash does not bring the swept items back for a second sweep.
  Status synced = co_await MakeDurable(directory_.path());
  (void)synced;
}

StoreResult<TakenItem> FilesystemStore::TakeNow(std::string_view id, std::string* head) {
  // An ID of another form names nothing the store made, and touches nothing.
  if (!protocol::IsMintedItemId(id)) return Missing();
  const StoreStatus unreadable = StoreStatus::Failed(StoreOutcome::kReadError, "");

  // Only a regular file is ever opened: subdirectories, links and devices under an item's
  // name are refused before anything touches them.
  const std::string path = PathOf(id), name(id);
  const int dir = directory_.Fd();
  if (dir < 0) return errno == ENOENT ? Missing() : unreadable;
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Missing() : unreadable;
  }
  if (!S_ISREG(st.st_mode)) return unreadable;
  UniqueFd fd(
      ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT ? Missing() : unreadable;
  struct stat opened;
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return unreadable;

  uint64_t size = static_cast<uint64_t>(opened.st_size);
  size_t head_size = static_cast<size_t>(std::min<uint64_t>(size, kHeadLimit));
  head->resize(head_size);
  if (!ReadExactly(fd.get(), head->data(), head_size)) return unreadable;

  // The claim: whoever removes the name delivers the item. A name that will not go away
  // for another reason (a file system remounted read-only) delivers nothing, so that the
  // item is never handed out twice; it stays for a later try.
  if (fs_.Unlink(dir, name.c_str()) != 0) {
    if (errno == ENOENT) return Missing();
    return StoreStatus::Failed(StoreOutcome::kReadError,
                               FileError("remove", path, errno).message());
  }
  usage_.Removed(size);
  // Judged only now, on the claimed file's own time, so that checking and claiming cannot
  // race: an expired item is burned here like any other, and answered as never stored.
  // The log names every item that expired, whoever found it.
  if (OlderThan(opened, limits_.retention, Clock::now())) {
    head->clear();
    closer_.Close(std::move(fd));
    LogExpired(id);
    if (limits_.expired_at_take != nullptr) limits_.expired_at_take->Add();
    return Missing();
  }
  TakenItem taken;
  taken.size = size;
  if (size > head_size) {
    taken.rest = std::make_unique<Remainder>(this, std::move(fd), size - head_size);
  } else {
    closer_.Close(std::move(fd));
  }
  return taken;
}

void FilesystemStore::SweepNow(std::chrono::nanoseconds ttl, Clock::time_point now,
                               const SweepReport& report) {
  const int dir = directory_.Fd();
  if (dir < 0) return;
  // First, so that a logged removal tells that the private folder has been seen to.
  SweepIncoming(ttl, now);
  StorageDirectory::ForEachName(dir, [&](const char* name) {
    if (!protocol::IsMintedItemId(name)) return;  // not ours: left alone, whatever it is
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !OlderThan(st, ttl, now)) return;
    // A link or a directory under an item's name goes itself; nothing it leads to is touched.
    const bool removed =
        S_ISDIR(st.st_mode) ? ::unlinkat(dir, name, AT_REMOVEDIR) == 0 : fs_.Unlink(dir, name) == 0;
    if (!removed) {
      report(name, Status::Error(ErrnoText(errno)));
      return;
    }
    if (S_ISREG(st.st_mode)) usage_.Removed(static_cast<uint64_t>(st.st_size));
    report(name, Status());
  });
}

// Files left in the private folder by a process that died mid-upload. A live upload keeps
// its file's time fresh with every write. Only regular files of a folder the store made
// are removed.
void FilesystemStore::SweepIncoming(std::chrono::nanoseconds ttl, Clock::time_point now) {
  UniqueFd folder = directory_.OpenPrivateFolder(kIncomingDirectory.data(), /*create=*/false);
  if (!folder.valid()) return;
  StorageDirectory::ForEachName(folder.get(), [&](const char* name) {
    struct stat st;
    if (::fstatat(folder.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        OlderThan(st, ttl, now)) {
      ::unlinkat(folder.get(), name, 0);
    }
  });
}

}  // namespace tavrin::store
