// Uploads into the storage directory: the file each one is written to, and the routes from
// a request body to a named item.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/file_error.h"
#include "common/unique_fd.h"
#include "store/file_times.h"
#include "store/filesystem_store.h"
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

StoreStatus StoreError(const Status& failure) {
  return StoreStatus::Failed(StoreOutcome::kStorageError, failure.message());
}

}  // namespace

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

  boost::asio::awaitable<StoreStatus> Publish(std::string_view id,
                                              std::chrono::nanoseconds lifetime) override {
    if (failed_op_ != nullptr) co_return Failure(id);
    Durable<Status> linked =
        co_await OffThreadDurable(store_->files_, store_->Syncer(), /*data=*/true,
                                  [&] { return LinkNow(std::string(id), lifetime); });
    if (!linked.value.ok()) co_return StoreError(linked.value);
    co_return co_await store_->Acknowledge(id, size_, linked.sync_error);
  }

  // The calls below run on the store's threads.

  // Bytes admitted already.
  void AppendNow(std::string_view bytes) {
    size_ += bytes.size();
    if (failed_op_ != nullptr) return;
    if (!WriteAll(store_->fs_, fd_.get(), bytes)) Fail("write");
  }

  // Publish up to the sync, then the descriptor is closed here and now (a named file's
  // close frees nothing, so it cannot keep this thread waiting).
  StoreStatus PublishNow(std::string_view id, std::chrono::nanoseconds lifetime) {
    if (failed_op_ != nullptr) return Failure(id);
    Status linked = LinkNow(std::string(id), lifetime);
    if (published_) fd_.Reset();
    return linked.ok() ? StoreStatus() : StoreError(linked);
  }

 private:
  // The first failure of the upload, naming the item's path.
  StoreStatus Failure(std::string_view id) const {
    return StoreError(FileError(failed_op_, store_->PathOf(id), failed_errno_));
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

// A body at hand is admitted, written and named in one trip to the store's threads, where
// the streamed route takes one for each. What outlives a crash is the same: the file gets
// its name only once written, and the reply waits for the sync that covers both.
boost::asio::awaitable<StoreStatus> FilesystemStore::StoreWhole(std::string_view body,
                                                                std::string_view id,
                                                                std::chrono::nanoseconds lifetime) {
  if (WorkInPlace()) co_return StoreWholeNow(body, id, lifetime);
  Durable<StoreStatus> stored = co_await OffThreadDurable(
      files_, Syncer(), /*data=*/true, [&] { return StoreWholeNow(body, id, lifetime); });
  if (!stored.value.ok()) co_return stored.value;
  co_return co_await Acknowledge(id, body.size(), stored.sync_error);
}

StoreStatus FilesystemStore::StoreWholeNow(std::string_view body, std::string_view id,
                                           std::chrono::nanoseconds lifetime) {
  if (Status admitted = usage_.AdmitWhole(body.size()); !admitted.ok()) {
    return StoreStatus::Failed(StoreOutcome::kFull, admitted.message());
  }
  Incoming item(this);
  item.AppendNow(body);
  return item.PublishNow(id, lifetime);
}

// With syncing on, one shared sync after the link covers both the bytes and the name, and
// only then is the ID sent. That keeps every guarantee that matters: the ID reaches nobody
// before the 200, which goes out only after a sync that covers the data and the name, so
// no acknowledged item can be missing or short. A crash before that sync may leave a short
// item under its name, but nobody was given that name (IDs are random, 122 bits), so
// nobody can download it, and the sweep removes it at its retention.
boost::asio::awaitable<StoreStatus> FilesystemStore::Acknowledge(std::string_view id, uint64_t size,
                                                                 int sync_error) {
  if (sync_error == 0) co_return StoreStatus();
  const Status synced = FileError("sync", PathOf(id), sync_error);
  // Not acknowledged, so not kept either.
  co_await OffThread(files_, [&] { return fs_.Unlink(directory_.Fd(), std::string(id).c_str()); });
  usage_.Removed(size);
  co_return StoreError(synced);
}

}  // namespace tavrin::store
