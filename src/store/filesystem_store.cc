#include "store/filesystem_store.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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
  GroupSync* sync = Syncer();
  if (sync == nullptr) co_return Status();
  int error = co_await sync->Sync(data);
  if (error != 0) co_return FileError("sync", path, error);
  co_return Status();
}

// Whether the kernel knows, from what it has cached alone, that no item is named id.
// False when it cannot tell without reading the disk (or cannot look that way at all), so
// the answer never blocks the calling thread.
bool FilesystemStore::KnownMissing(std::string_view id) {
  const int dir = directory_.Fd();
  if (dir < 0) return false;
  const std::string name(id);
  if (InMemory(dir)) {
    struct stat st;
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
  }
  if (!cached_lookups_.load(std::memory_order_relaxed)) return false;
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

// A file system kept in memory (tmpfs, ramfs) remembers no name it was asked for in vain,
// so the cached lookup above never tells there that an item is missing; but a lookup there
// reads no disk and may be made on any thread. dir is the storage directory, whose file
// system does not change while it is open.
bool FilesystemStore::InMemory(int dir) {
  int known = in_memory_.load(std::memory_order_relaxed);
  if (known >= 0) return known == 1;
  struct statfs fs;
  if (::fstatfs(dir, &fs) != 0) return false;
  const bool in_memory = fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC;
  in_memory_.store(in_memory ? 1 : 0, std::memory_order_relaxed);
  return in_memory;
}

// Work in memory neither waits for a disk nor has anything to sync: a sync there returns at
// once and an item lasts exactly as long with it as without, so `sync` changes nothing on
// such a file system but the two hand-overs between threads it would cost each request.
bool FilesystemStore::WorkInPlace() {
  return limits_.file_system == nullptr && InMemory(directory_.Fd());
}

GroupSync* FilesystemStore::Syncer() { return WorkInPlace() ? nullptr : sync_.get(); }

// The claim is made durable before anything is delivered, so that a crash cannot bring
// back an item already handed out. A request for an item that is not there, the commonest
// request that costs no disk work, is answered on the caller's thread when the kernel's
// caches can tell, which spares it two hand-overs between threads.
boost::asio::awaitable<StoreResult<TakenItem>> FilesystemStore::Take(std::string_view id,
                                                                     std::string* head) {
  if (!protocol::IsMintedItemId(id) || KnownMissing(id)) co_return Missing();
  if (WorkInPlace()) co_return TakeNow(id, head);
  Durable<StoreResult<TakenItem>> taken = co_await OffThreadDurable(
      files_, Syncer(), /*data=*/false, [=, this] { return TakeNow(id, head); });
  if (taken.sync_error != 0) {
    co_return StoreStatus::Failed(StoreOutcome::kReadError,
                                  FileError("sync", PathOf(id), taken.sync_error).message());
  }
  co_return std::move(taken.value);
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
