#include "client/data_sinks.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "crypto/envelope.h"

namespace tavrin::client {

namespace {

// Asks for the buffer's memory in huge pages where the system hands them out on request:
// filling ten megabytes then costs a handful of page faults instead of thousands. Only the
// whole huge pages inside the buffer are asked for; a refusal changes nothing.
void PreferHugePages(char* begin, size_t size) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(begin) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(begin) + size) & ~(kHugePage - 1);
  if (end > start) (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace

HeldData::HeldData(size_t most) {
  bytes_.reserve(most);
  PreferHugePages(bytes_.data(), bytes_.capacity());
}

HeldData::~HeldData() { crypto::Cleanse(bytes_.data(), touched_); }

void HeldData::Append(std::string_view bytes) {
  bytes_.append(bytes);
  touched_ = std::max(touched_, bytes_.size());
}

Status HeldData::CopyFront(size_t size, std::string& out) {
  out.append(bytes_.data(), std::min(size, bytes_.size()));
  return Status();
}

}  // namespace tavrin::client
