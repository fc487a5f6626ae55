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
  if (Status admitted = Admit(0, true); !admitted.ok()) return admitted;
  if (!announced) return Status();
  bool over_total = limits_.max_total_bytes != 0 &&
                    stored_bytes_ + receiving_bytes_ + *announced > limits_.max_total_bytes;
  Status space = over_total ? Status::Error("over max_total_bytes") : CheckFreeSpace(*announced);
  if (!space.ok()) --receiving_items_;
  return space;
}

Status UsageAccount::AdmitBytes(uint64_t more) {
  std::lock_guard lock(mutex_);
  return Admit(more, false);
}

Status UsageAccount::Admit(uint64_t more, bool new_item) {
  if (new_item && limits_.max_items != 0 && stored_items_ + receiving_items_ >= limits_.max_items) {
    return Status::Error("over max_items");
  }
  if (new_item) {
    if (Status inodes = CheckFreeInodes(); !inodes.ok()) return inodes;
  }
  if (limits_.max_total_bytes != 0 &&
      stored_bytes_ + receiving_bytes_ + more > limits_.max_total_bytes) {
    return Status::Error("over max_total_bytes");
  }
  if (more > 0) {
    if (Status space = CheckFreeSpace(more); !space.ok()) return space;
  }
  receiving_bytes_ += more;
  if (new_item) ++receiving_items_;
  return Status();
}

Status UsageAccount::CheckFreeSpace(uint64_t more) const {
  if (limits_.min_free_percent == 0 && limits_.min_free_bytes == 0) return Status();
  std::optional<Disk> disk = read_disk_();
  if (!disk) return Status();
  // In 128 bits, so that no size and percentage can wrap.
  unsigned __int128 reserve =
      static_cast<unsigned __int128>(disk->size) * limits_.min_free_percent / 100;
  if (limits_.min_free_bytes < reserve) reserve = limits_.min_free_bytes;
  if (disk->free < reserve + more) return Status::Error("under the free-space reserve");
  return Status();
}

Status UsageAccount::CheckFreeInodes() const {
  if (limits_.min_free_percent == 0 && limits_.min_free_inodes == 0) return Status();
  std::optional<Disk> disk = read_disk_();
  if (!disk || disk->inodes == 0) return Status();
  unsigned __int128 reserve =
      static_cast<unsigned __int128>(disk->inodes) * limits_.min_free_percent / 100;
  if (limits_.min_free_inodes < reserve) reserve = limits_.min_free_inodes;
  if (disk->free_inodes <= reserve) return Status::Error("under the free-inode reserve");
  return Status();
}

void UsageAccount::Released(uint64_t bytes) {
  std::lock_guard lock(mutex_);
  receiving_bytes_ -= std::min(bytes, receiving_bytes_);
  if (receiving_items_ > 0) --receiving_items_;
}

void UsageAccount::Published(uint64_t bytes) {
  std::lock_guard lock(mutex_);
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
