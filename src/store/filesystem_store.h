// The item store as one directory: each item is one regular file named by its item ID.
//
// Uploads are written to a file without a name (O_TMPFILE) and linked in under their ID
// only when complete, so a half-received body is never reachable and a crash leaves
// nothing behind. Where the file system cannot do that, the body goes to a named file in
// the private subdirectory kIncomingDirectory (no item ID can reach inside it, as IDs
// never hold "/") and is renamed into place. That folder is used and cleared only while
// it is the store's own (StorageDirectory::OpenPrivateFolder).
//
// Every name is looked up relative to the storage directory's descriptor, and no link is
// ever followed inside it: an item is opened only as a regular file, and the sweep
// removes a link itself, never what it points to. Listings (the start-up count and the
// sweep) are read as they go, so their memory does not grow with the number of items.
//
// Take claims an item by deleting its name after reading its first bytes: only one
// unlink of a name can succeed, so only one request delivers the item, and a read that
// fails has not yet touched it. A name that cannot be removed is not delivered at all.
//
// Every open, write, link, unlink and close runs on the store's own small thread pool;
// the awaiting connection resumes on its own executor. Only a lookup that cannot wait on a
// disk (a name the kernel has cached, or any name on tmpfs) is made on the caller's thread,
// and, on the real file system kept in memory (tmpfs), where no call waits on a disk and
// nothing is synced whether syncing is on or off, a whole small upload and a take: each
// spares two hand-overs between threads, which cost more there than the file work itself.
//
// Expiry (Options::retention): an item is expired once its file's modification time lies
// more than the retention in the past. An item published with a shorter lifetime has its
// time set back by the difference before it is named, so this one rule serves every item,
// those stored before items had lifetimes of their own included, in the sweep and in
// Take alike, with nothing stored beside the file. (A relay restarted with a longer
// retention therefore keeps such an item longer too, by the difference.) Take judges the
// claimed file itself, so an expired item is burned and answered as missing even before a
// sweep comes by.
//
// Durability (Options::sync): an upload is acknowledged only once its bytes and its name
// are on stable storage, and a download delivers only once its claim is. Each takes one
// sync shared by every operation waiting at the time (GroupSync): a file-system sync
// (syncfs) when an upload waits, else a sync of the storage directory alone.
#pragma once

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <optional>
#include <string>

#include "store/background_closer.h"
#include "store/file_system.h"
#include "store/group_sync.h"
#include "store/item_store.h"
#include "store/storage_directory.h"
#include "store/sweep.h"
#include "store/usage_account.h"

namespace tavrin::store {

class FilesystemStore final : public ItemStore, public Sweepable {
 public:
  static constexpr std::string_view kIncomingDirectory = ".tavrin-incoming";
  // Items up to this size come whole with Take; larger ones are streamed.
  static constexpr size_t kHeadLimit = 256 * 1024;
  // Threads doing the file work. A few, so that one slow operation does not hold up the
  // others, and not many, as the disk serves them one by one anyway.
  static constexpr size_t kFileThreads = 4;

  struct Options {
    // Off: every upload takes the named-file route, as on file systems without O_TMPFILE.
    bool nameless_uploads = true;
    // The calls that change what outlives a crash; null for the real file system. Must
    // outlive the store.
    FileSystem* file_system = nullptr;
    // Off: nothing waits for stable storage (an operator's choice of speed over
    // durability). A file system kept in memory is never synced either way.
    bool sync = true;
    // The longest an item is kept: the relay's retention, which the sweep is given as
    // well. The default keeps items until they are taken or swept, and ignores the lifetime
    // Publish is given.
    std::chrono::nanoseconds retention = std::chrono::nanoseconds::max();
    // Space limits, each checked before an upload grows past it (0: no cap). The reserve
    // is the free space uploads must leave on the file system: the smaller of
    // min_free_percent of its size and min_free_bytes; and of its inodes, the smaller of
    // min_free_percent of them and min_free_inodes.
    uint64_t min_free_percent = 0;
    uint64_t min_free_bytes = 0;
    uint64_t min_free_inodes = 0;
    uint64_t max_total_bytes = 0;
    uint64_t max_items = 0;
    // Counts each expired item Take finds and burns; null for none. Must outlive the store.
    metrics::Counter* expired_at_take = nullptr;
  };

  // directory: the storage directory (need not exist yet).
  explicit FilesystemStore(std::string directory) : FilesystemStore(std::move(directory), {}) {}
  FilesystemStore(std::string directory, Options options);
  // Waits for the file work still queued (discarding unpublished uploads among it).
  // Every item and remainder it handed out must be gone by then.
  ~FilesystemStore() override;

  boost::asio::awaitable<StoreResult<std::unique_ptr<IncomingItem>>> Receive(
      std::string_view id, std::optional<uint64_t> announced_size) override;
  // One trip to the file threads (and, with sync, one shared sync) where the streamed
  // route takes three.
  boost::asio::awaitable<StoreStatus> StoreWhole(std::string_view body, std::string_view id,
                                                 std::chrono::nanoseconds lifetime) override;
  // An expired item it finds is deleted and logged as the sweep logs it (LogExpired).
  boost::asio::awaitable<StoreResult<TakenItem>> Take(std::string_view id,
                                                      std::string* head) override;
  // An expired item is answered missing and left for the sweep or the next Take.
  boost::asio::awaitable<StoreResult<uint64_t>> Peek(std::string_view id) override;
  boost::asio::awaitable<void> SweepExpired(std::chrono::nanoseconds ttl,
                                            std::chrono::system_clock::time_point now,
                                            const SweepReport& report) override;

  // The items and their bytes from the store's own counts, and the free bytes and inodes
  // of the file system from its own counters (one statvfs, no scan).
  metrics::StoreFigures Figures() const override;
  // Ready while a file can be created in the storage directory and the file system has
  // room above the reserve.
  boost::asio::awaitable<Status> CheckReady() override;

  // The path of the entry called name in the storage directory.
  std::string PathOf(std::string_view name) const;

 private:
  class Incoming;
  class Remainder;

  // Counts the items in the directory into usage_, once, at construction.
  void CountStored();
  std::optional<UsageAccount::Disk> ReadDisk() const;
  Status CheckWritable() const;  // filesystem_store_probe.cc

  // The end of every upload, once the sync that followed its link (with syncing on) has
  // ended with sync_error (0, or an errno value): an item whose sync failed is removed.
  boost::asio::awaitable<StoreStatus> Acknowledge(std::string_view id, uint64_t size,
                                                  int sync_error);
  bool KnownMissing(std::string_view id);
  bool InMemory(int dir);
  // Whether file work may run on the caller's thread (see the top of this file).
  bool WorkInPlace();
  // The shared sync a change must wait for: null with syncing off, and on a file system
  // kept in memory, which has nothing to sync.
  GroupSync* Syncer();
  StoreStatus StoreWholeNow(std::string_view body, std::string_view id,
                            std::chrono::nanoseconds lifetime);
  StoreResult<TakenItem> TakeNow(std::string_view id, std::string* head);
  StoreResult<uint64_t> PeekNow(const std::string& id);
  // Waits for a shared sync of the storage directory's names, and with data of what was
  // written as well; the failure names path.
  boost::asio::awaitable<Status> MakeDurable(std::string_view path, bool data = false);
  int SyncOnce(bool data);
  void SweepNow(std::chrono::nanoseconds ttl, std::chrono::system_clock::time_point now,
                const SweepReport& report);
  void SweepIncoming(std::chrono::nanoseconds ttl, std::chrono::system_clock::time_point now);

  mutable StorageDirectory directory_;  // opened on first use, then kept
  FileSystem& fs_;
  const Options limits_;
  UsageAccount usage_;
  // Set when syncing is on.
  std::unique_ptr<GroupSync> sync_;
  // Burned items are freed by their last close, off the serving threads.
  BackgroundCloser closer_;
  std::atomic<bool> nameless_;
  std::atomic<bool> cached_lookups_{true};  // off on kernels without RESOLVE_CACHED
  std::atomic<int> in_memory_{-1};          // InMemory's answer once known (1 or 0)
  std::atomic<uint64_t> counter_{0};
  boost::asio::thread_pool files_{kFileThreads};
};

}  // namespace tavrin::store
