#include "client/data_sinks.h"

#include <algorithm>

#include "crypto/envelope.h"

namespace tavrin::client {

HeldData::HeldData(size_t most) { bytes_.reserve(most); }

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
