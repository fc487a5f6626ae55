#include "server/http/connection_buffers.h"

#include <algorithm>

#include "server/http/exchange.h"

namespace tavrin::server::http {

namespace {

// The most a connection buffers of what it read: a head at its limit and one read past
// it. Whatever the parser cannot consume within this (a chunk line or trailer without
// end) fails the request instead of growing the buffer.
constexpr size_t kReadBufferLimit = kHeaderLimit + 64 * 1024;
// What the read buffer asks of the budget while a body streams in, so that a read takes
// as much as the socket holds; without room, the body is read in smaller steps.
constexpr size_t kBodyReadBuffer = 128 * 1024;

}  // namespace

bool ConnectionBuffers::TakeAllowances() {
  if (!read_share_.Grow(kBufferAllowance) || !piece_share_.Grow(kBufferAllowance)) {
    if (read_.size() == 0) Release();
    return false;
  }
  read_.max_size(std::max(read_.max_size(), read_share_.limit()));
  // Each read takes up to the allowance, so that a small upload's head and body come in
  // one read (a no-op while the buffer is kept from the last request).
  read_.reserve(kBufferAllowance);
  return true;
}

bool ConnectionBuffers::GrowRead(size_t bytes) {
  const size_t now = read_.max_size();
  bytes = std::min(kReadBufferLimit, bytes == 0 ? 2 * now : bytes);
  if (bytes <= now || !read_share_.Grow(bytes)) return false;
  read_.max_size(bytes);
  return true;
}

void ConnectionBuffers::GrowReadForBody() { (void)GrowRead(kBodyReadBuffer); }

void ConnectionBuffers::ShrinkRead() {
  if (read_share_.limit() <= kBufferAllowance || read_.size() > kBufferAllowance) return;
  if (read_.capacity() > kBufferAllowance) read_.shrink_to_fit();
  read_.max_size(kBufferAllowance);
  read_share_.Shrink();
}

size_t ConnectionBuffers::PieceSize(std::optional<uint64_t> length) {
  if (length && *length <= kBufferAllowance) return kBufferAllowance;
  return piece_share_.Grow(kBodyPieceSize) ? kBodyPieceSize : kBufferAllowance;
}

void ConnectionBuffers::Trim() {
  if (chunk_.capacity() > kBufferAllowance) std::string().swap(chunk_);
  // The handler gives back its piece as it ends (a piece of the allowance it may keep).
  piece_share_.Shrink();
  ShrinkRead();
}

void ConnectionBuffers::DropRead() {
  read_.clear();
  read_.shrink_to_fit();
  read_.max_size(0);
  read_share_.Release();
}

void ConnectionBuffers::Release() {
  read_.shrink_to_fit();  // frees the block: nothing is left in it
  read_.max_size(0);
  std::string().swap(chunk_);
  read_share_.Release();
  piece_share_.Release();
}

}  // namespace tavrin::server::http
