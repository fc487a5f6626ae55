/*
 * Decides whether uploads fit the limits and moves their bytes and items from receiving to stored.
 * The three admission calls differ only in the Ask they hand to Admit, which checks everything
 * before it changes a counter. Each admitted upload must end in one Released or Published, with
 * the bytes that were reserved for it.
 */
#include "store/usage_account.h"

#include <algorithm>

namespace tavrin::store {

UsageAccount::UsageAccount(Limits limits, ReadDisk read_disk)
    : limits_(limits), read_disk_(std::move(read_disk)) {}

void UsageAccount::Counted(uint64_t bytes) {
  std::lock_guard lock(mutex_);
  stored_bytes_ += bytes;
  ++stored_items_;
}

// An upload that announces its length is refused at once when that would break a limit;
// the bytes themselves are admitted as they arrive.
Status UsageAccount::AdmitUpload(std::optional<uint64_t> announced) {
  std::lock_guard lock(mutex_);
  // Takes the item's slot but reserves no bytes; AdmitBytes does that as they arrive, so reserving
  // here too would count them twice.
  return Admit({.new_item = true, .space = announced});
}

Status UsageAccount::AdmitBytes(uint64_t more) {
  std::lock_guard lock(mutex_);
  // Zero bytes become no request for space, which spares the read of the disk's figures.
  return Admit({.space = more > 0 ? std::optional(more) : std::nullopt, .reserve = true});
}

Status UsageAccount::AdmitWhole(uint64_t bytes) {
  std::lock_guard lock(mutex_);
  return Admit({.new_item = true, .space = bytes, .reserve = true});
}

// The file system's figures are read once for both of its checks: each read is a system
// call on the path of every upload.
Status UsageAccount::Admit(const Ask& ask) {
  // Uploads in progress hold a slot too: with max_items 10, 8 stored and 2 arriving, the next is
  // refused.
  if (ask.new_item && limits_.max_items != 0 &&
      stored_items_ + receiving_items_ >= limits_.max_items) {
    return Status::Error("over max_items");
  }
  const bool inodes = ask.new_item && WatchesInodes(), space = ask.space && WatchesSpace();
  const std::optional<Disk> disk = inodes || space ? read_disk_() : std::nullopt;
  if (inodes) {
    if (Status free_inodes = CheckFreeInodes(disk); !free_inodes.ok()) return free_inodes;
  }
  const uint64_t more = ask.space.value_or(0);
  // Filling the limit exactly is allowed: with a limit of 100, 60 stored and 30 arriving, 10 more
  // fit and 11 do not.
  if (limits_.max_total_bytes != 0 &&
      stored_bytes_ + receiving_bytes_ + more > limits_.max_total_bytes) {
    return Status::Error("over max_total_bytes");
  }
  if (space) {
    if (Status free_space = CheckFreeSpace(disk, more); !free_space.ok()) return free_space;
  }
  // Reached only when every check has passed, so a refusal leaves nothing to give back.
  if (ask.reserve) receiving_bytes_ += more;
  if (ask.new_item) ++receiving_items_;
  return Status();
}

bool UsageAccount::WatchesSpace() const {
  return limits_.min_free_percent != 0 || limits_.min_free_bytes != 0;
}

bool UsageAccount::WatchesInodes() const {
  return limits_.min_free_percent != 0 || limits_.min_free_inodes != 0;
}

Status UsageAccount::CheckFreeSpace(const std::optional<Disk>& disk, uint64_t more) const {
  if (!disk) return Status();
  // In 128 bits, so that no size and percentage can wrap.
  unsigned __int128 reserve =
      static_cast<unsigned __int128>(disk->size) * limits_.min_free_percent / 100;
  if (limits_.min_free_bytes < reserve) reserve = limits_.min_free_bytes;
  // With size 1000, 10 percent and min_free_bytes 50, the reserve is the smaller of 100 and 50. At
  // 70 free, 20 more bytes pass and 21 are refused.
  if (disk->free < reserve + more) return Status::Error("under the free-space reserve");
  return Status();
}

Status UsageAccount::CheckFreeInodes(const std::optional<Disk>& disk) const {
  if (!disk || disk->inodes == 0) return Status();
  unsigned __int128 reserve =
      static_cast<unsigned __int128>(disk->inodes) * limits_.min_free_percent / 100;
  if (limits_.min_free_inodes < reserve) reserve = limits_.min_free_inodes;
  // Equality is refused because the new item takes an inode itself: with a reserve of 50, 51 free
  // passes and 50 does not.
  if (disk->free_inodes <= reserve) return Status::Error("under the free-inode reserve");
  return Status();
}

void UsageAccount::Released(uint64_t bytes) {
  std::lock_guard lock(mutex_);
  // Capped at what is counted, since an unsigned counter taken below zero would wrap to a huge
  // value and block later uploads.
  receiving_bytes_ -= std::min(bytes, receiving_bytes_);
  if (receiving_items_ > 0) --receiving_items_;
}

void UsageAccount::Published(uint64_t bytes) {
  std::lock_guard lock(mutex_);
  // Both halves of the move happen under one lock, so no admission sees the upload counted twice
  // or not at all. The lock-free readers may still see the new bytes before the new item.
  receiving_bytes_ -= std::min(bytes, receiving_bytes_);
  if (receiving_items_ > 0) --receiving_items_;
  stored_bytes_ += bytes;
  ++stored_items_;
}

void UsageAccount::Removed(uint64_t bytes) {
  std::lock_guard lock(mutex_);
  stored_bytes_ -= std::min(bytes, stored_bytes_.load());
  if (stored_items_ > 0) --stored_items_;
}

}  // namespace tavrin::store
