// The item store as one directory: each item is one regular file named by its item ID.
//
// Uploads are written to a file without a name (O_TMPFILE) and linked in under their ID
// only when complete, so a half-received body is never reachable and a crash leaves
// nothing behind. Where the file system cannot do that, the body goes to a named file in
// the private subdirectory kIncomingDirectory (no item ID can reach inside it, as IDs
// never hold "/") and is renamed into place.
//
// Take claims an item by deleting its name after reading its first bytes: only one
// unlink of a name can succeed, so only one request delivers the item, and a read that
// fails has not yet touched it.
//
// Every open, write, link, unlink and close runs on the store's own small thread pool;
// the awaiting connection resumes on its own executor.
#pragma once

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <string>

#include "server/background_closer.h"
#include "server/item_store.h"

namespace tavrin::server {

class FilesystemStore final : public ItemStore {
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
  };

  // directory: the storage directory (need not exist yet).
  explicit FilesystemStore(std::string directory) : FilesystemStore(std::move(directory), {}) {}
  FilesystemStore(std::string directory, Options options);
  // Waits for the file work still queued (discarding unpublished uploads among it).
  // Every item and remainder it handed out must be gone by then.
  ~FilesystemStore() override;

  boost::asio::awaitable<Receiving> Receive(std::optional<uint64_t> announced_size) override;
  boost::asio::awaitable<TakenItem> Take(std::string_view id, std::string* head) override;
  boost::asio::awaitable<void> SweepExpired(
      std::chrono::nanoseconds ttl, std::chrono::system_clock::time_point now,
      const std::function<void(std::string_view name)>& removed) override;

  // The path of the entry called name in the storage directory.
  std::string PathOf(std::string_view name) const;

 private:
  class Incoming;
  class Remainder;

  TakenItem TakeNow(std::string_view id, std::string* head);
  void SweepNow(std::chrono::nanoseconds ttl, std::chrono::system_clock::time_point now,
                const std::function<void(std::string_view name)>& removed);
  void SweepIncoming(std::chrono::nanoseconds ttl, std::chrono::system_clock::time_point now);

  const std::string directory_;
  // Burned items are freed by their last close, off the serving threads.
  BackgroundCloser closer_;
  const std::string incoming_;  // directory_ + "/" + kIncomingDirectory
  std::atomic<bool> nameless_;
  std::atomic<uint64_t> counter_{0};
  boost::asio::thread_pool files_{kFileThreads};
};

}  // namespace tavrin::server
