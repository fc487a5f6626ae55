// What the directory store holds and is receiving, weighed against its space limits. Kept
// as counters, so that a limit costs no directory scan; the file system's own free space
// is asked for through a callback, so the accounting itself touches nothing outside.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "common/status.h"

namespace tavrin::store {

class UsageAccount {
 public:
  // Each 0 for no cap. The reserve is the free space uploads must leave on the file
  // system: the smaller of min_free_percent of its size and min_free_bytes; and the free
  // inodes a new item must leave, the smaller of min_free_percent of them and
  // min_free_inodes (each item takes one, and a file system out of inodes fails the upload
  // that meets it instead of refusing it).
  struct Limits {
    uint64_t min_free_percent = 0;
    uint64_t min_free_bytes = 0;
    uint64_t min_free_inodes = 0;
    uint64_t max_total_bytes = 0;
    uint64_t max_items = 0;
  };
  // A file system's size and the bytes it has free for an unprivileged writer, and its
  // inodes (0 on a file system without a fixed number) and those free.
  struct Disk {
    uint64_t size = 0;
    uint64_t free = 0;
    uint64_t inodes = 0;
    uint64_t free_inodes = 0;
  };
  // Reads the file system's figures; nullopt when they cannot be read (the write that
  // follows will tell). Asked only when a reserve is set, at most once per admission, and
  // may be called while the account's lock is held, so it must not call back into the
  // account.
  using ReadDisk = std::function<std::optional<Disk>()>;

  UsageAccount(Limits limits, ReadDisk read_disk);

  // An item found stored at start-up.
  void Counted(uint64_t bytes);
  // A new upload, whose length is announced when the request said so: refused when one
  // more item, or the announced bytes, would break a limit; the refusal says which.
  Status AdmitUpload(std::optional<uint64_t> announced);
  // More bytes of an upload already admitted, reserved when they fit every limit.
  Status AdmitBytes(uint64_t more);
  // A new upload whose whole body is at hand: AdmitUpload and AdmitBytes of its length in
  // one, both or neither.
  Status AdmitWhole(uint64_t bytes);
  // An upload that ends unpublished gives back its item and bytes.
  void Released(uint64_t bytes);
  // An upload that became a stored item.
  void Published(uint64_t bytes);
  // A stored item taken, swept or not kept after all.
  void Removed(uint64_t bytes);

  // What is stored now, read without the lock, so that whoever only looks (a scrape of
  // the relay's figures) never holds up an upload.
  uint64_t stored_bytes() const { return stored_bytes_.load(std::memory_order_relaxed); }
  uint64_t stored_items() const { return stored_items_.load(std::memory_order_relaxed); }

  // Whether the file system has room above the reserve, for a readiness check.
  Status CheckReserve() const {
    return WatchesSpace() ? CheckFreeSpace(read_disk_(), 0) : Status();
  }

 private:
  // What one admission asks for: a new item or not, and bytes whose room on the file
  // system is checked (space) and then reserved (reserve) or not.
  struct Ask {
    bool new_item = false;
    std::optional<uint64_t> space;
    bool reserve = false;
  };
  Status Admit(const Ask& ask);  // with mutex_ held
  bool WatchesSpace() const;
  bool WatchesInodes() const;
  Status CheckFreeSpace(const std::optional<Disk>& disk, uint64_t more) const;
  Status CheckFreeInodes(const std::optional<Disk>& disk) const;

  const Limits limits_;
  const ReadDisk read_disk_;
  mutable std::mutex mutex_;
  // Changed with mutex_ held, like the rest; atomic for the readers above.
  std::atomic<uint64_t> stored_bytes_{0};
  std::atomic<uint64_t> stored_items_{0};
  uint64_t receiving_bytes_ = 0;
  uint64_t receiving_items_ = 0;
};

}  // namespace tavrin::store
