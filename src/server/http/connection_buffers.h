// The buffers of one connection and their claims on the relay-wide BufferBudget: the read
// buffer (bytes read off the socket and not yet parsed) and the body piece (of an upload
// read, or of a reply streamed). Both hold their allowance while the connection serves a
// request, grow past it only as the budget allows, and are kept from one request to the
// next, so that a keep-alive client's requests take nothing from the allocator or the
// budget; the session gives them back once the connection has idled (see Release).
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "server/http/buffer_budget.h"

namespace tavrin::server::http {

// The longest request head read.
inline constexpr uint32_t kHeaderLimit = (1u << 20) + 4096;

class ConnectionBuffers {
 public:
  // budget must outlive the buffers.
  explicit ConnectionBuffers(BufferBudget& budget)
      : read_share_(budget), piece_share_(budget), budget_(budget) {}
  ConnectionBuffers(const ConnectionBuffers&) = delete;
  ConnectionBuffers& operator=(const ConnectionBuffers&) = delete;

  // Takes both allowances, as a request begins (nothing when they are still held). False,
  // holding nothing, when the budget has not the room: the request cannot be read.
  bool TakeAllowances();
  // Whether the connection holds anything of the budget.
  bool held() const { return read_share_.limit() > 0 || piece_share_.limit() > 0; }
  // Whether the budget is short enough that an idle connection should give back its own.
  bool BudgetShort() const { return !budget_.Plenty(); }

  boost::beast::flat_buffer& read() { return read_; }
  const boost::beast::flat_buffer& read() const { return read_; }
  // Lets the read buffer hold `bytes`, by default twice what it may hold now, up to its
  // limit. False when it may not grow: at the limit, or the budget is short.
  bool GrowRead(size_t bytes = 0);
  // Gives back what the read buffer took past its allowance, once what it holds fits it:
  // as a head ends, and after each request.
  void ShrinkRead();
  // Lets the read buffer take as much as the socket holds while a body streams in.
  void GrowReadForBody();

  // The bytes of the next body piece, in either direction: the full piece while the budget
  // has room for it, else the allowance (which a small upload needs no more than).
  size_t PieceSize(std::optional<uint64_t> length = std::nullopt);
  // A piece of a streamed reply body, of PieceSize().
  std::string& chunk() { return chunk_; }

  // Gives back the read buffer at once, with what it holds, as a request is refused and the
  // connection is to close: a lingering close need not keep a head of a megabyte.
  void DropRead();
  // After a request: what one large request grew is given back before the next.
  void Trim();
  // Gives back everything, memory and budget, while the connection waits for a request
  // with nothing read. Kept from request to request otherwise.
  void Release();

 private:
  BufferShare read_share_;   // what read_ may hold
  BufferShare piece_share_;  // what a body piece (chunk_, or the handler's) may hold
  BufferBudget& budget_;
  // Bytes read but not yet parsed, kept between requests.
  boost::beast::flat_buffer read_{0};
  std::string chunk_;
};

}  // namespace tavrin::server::http
