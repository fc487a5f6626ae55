// Speaks HTTP/1.1 over a plain loopback socket, byte for byte, so tests see exactly what a
// server sends (status line, headers, framing) and can send what no well-behaved client would.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/unique_fd.h"

namespace tavrin::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first header of that name (case-insensitive), or nullptr.
const std::string* FindHeader(const HeaderList& headers, std::string_view name);

// What a request and a reply both carry once read off the wire.
struct HttpMessage {
  HeaderList headers;  // in order, as received
  std::string body;    // chunked framing removed
  bool chunked = false;

  // The first header of that name (case-insensitive); empty when absent.
  std::string Header(std::string_view name) const {
    const std::string* value = FindHeader(headers, name);
    return value ? *value : "";
  }
  bool HasHeader(std::string_view name) const { return FindHeader(headers, name) != nullptr; }
};

struct HttpReply : HttpMessage {
  std::string status_line;  // "HTTP/1.1 200 OK"
  int status = 0;
};

// One TCP connection to 127.0.0.1 (or ::1). Reads block for at most the timeout.
class RawConnection {
 public:
  // source: the local address to connect from (127.0.0.2, say, to be another client of the
  // same server); empty for the system's choice.
  explicit RawConnection(uint16_t port, std::string_view host = "127.0.0.1",
                         std::chrono::milliseconds timeout = std::chrono::seconds(20),
                         std::string_view source = {});
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_.valid(); }
  // Sends all the bytes; false when the peer is gone.
  bool Send(std::string_view bytes);
  void ShutdownWrite();
  // Reads one reply. A reply to HEAD has no body whatever its headers say. Fails (status 0)
  // on timeout, a closed connection or a malformed reply.
  HttpReply ReadReply(bool head_request = false);
  // Everything until the peer closes (or the timeout); true when the peer closed.
  bool ReadUntilClosed(std::string* bytes = nullptr);

 private:
  bool Fill();  // one read into buffer_; false on close, error or timeout
  bool ReadLine(std::string* line);
  bool ReadExactly(size_t n, std::string* out);

  UniqueFd fd_;
  std::chrono::milliseconds timeout_;
  std::string buffer_;
};

// A chunked body: each piece as one chunk (none may be empty), then the last, empty chunk.
std::string ChunkedBody(const std::vector<std::string_view>& pieces);

// "METHOD target HTTP/1.1" with Host, optional Content-Length and body, and extra header
// lines (each "Name: value").
std::string BuildRequest(std::string_view method, std::string_view target,
                         std::string_view body = {}, const std::vector<std::string>& headers = {},
                         bool with_length = true);

// One request on a connection of its own.
HttpReply Exchange(uint16_t port, std::string_view method, std::string_view target,
                   std::string_view body = {}, const std::vector<std::string>& headers = {});

// A TCP port on loopback that was free a moment ago.
uint16_t FreePort();

}  // namespace tavrin::testing
