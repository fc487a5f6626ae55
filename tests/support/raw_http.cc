/*
 * Speaks HTTP/1.1 over a plain blocking socket, so that tests control the exact bytes sent and see
 * how the reply was framed. RawConnection collects what it receives in buffer_; ReadLine and
 * ReadExactly take from its front and call Fill when it runs short, and ReadReply builds on them.
 * Bytes beyond one reply stay buffered for the next read on the same connection. BuildRequest and
 * ChunkedBody produce text to send, and Exchange joins the steps for a single request.
 */
#include "support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tavrin::testing {

// Gives the first match, ignoring case, as a pointer into the list, so it is good only while the
// list is alive and unchanged.
const std::string* FindHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    // The lengths must agree first, or "Content" would match the start of "Content-Length".
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return &value;
    }
  }
  return nullptr;
}

namespace {

// Binds fd to source (an address of the family v6 says) with any port; false on failure.
bool BindSource(int fd, bool v6, std::string_view source) {
  // inet_pton needs a null-terminated string, which a view does not promise.
  std::string text(source);
  if (v6) {
    // Zeroed, so the port is 0 and the kernel picks one.
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    return inet_pton(AF_INET6, text.c_str(), &addr.sin6_addr) == 1 &&
           bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  return inet_pton(AF_INET, text.c_str(), &addr.sin_addr) == 1 &&
         bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

}  // namespace

// A failed socket, bind or connect leaves fd_ reset rather than throwing; ReadReply then returns
// an empty reply.
RawConnection::RawConnection(uint16_t port, std::string_view host,
                             std::chrono::milliseconds timeout, std::string_view source)
    : timeout_(timeout) {
  // Only an IPv6 address contains a colon; a dotted IPv4 one does not.
  bool v6 = host.find(':') != std::string_view::npos;
  fd_.Reset(socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd_.valid()) return;
  // The source address has to be bound before connect, which would otherwise choose one itself.
  if (!source.empty() && !BindSource(fd_.get(), v6, source)) {
    fd_.Reset();
    return;
  }
  int rc;
  std::string host_text(host);
  if (v6) {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(port);
    inet_pton(AF_INET6, host_text.c_str(), &addr.sin6_addr);
    rc = connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, host_text.c_str(), &addr.sin_addr);
    rc = connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  if (rc != 0) fd_.Reset();
}

RawConnection::~RawConnection() = default;

bool RawConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE and
    // could end the test process.
    ssize_t n = send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void RawConnection::ShutdownWrite() { shutdown(fd_.get(), SHUT_WR); }

// Adds the bytes of one recv to buffer_; false on timeout, close or error. The timeout applies to
// each wait, so a reply that trickles in may take longer in total.
bool RawConnection::Fill() {
  pollfd p{fd_.get(), POLLIN, 0};
  int ready = poll(&p, 1, static_cast<int>(timeout_.count()));
  if (ready <= 0) return false;
  char chunk[65536];
  ssize_t n;
  do {
    n = recv(fd_.get(), chunk, sizeof chunk, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

bool RawConnection::ReadLine(std::string* line) {
  size_t end;
  // Searches the whole buffer again after each Fill, so a CR and LF that arrive in separate reads
  // are still found together.
  while ((end = buffer_.find("\r\n")) == std::string::npos) {
    if (!Fill()) return false;
  }
  *line = buffer_.substr(0, end);
  buffer_.erase(0, end + 2);
  return true;
}

// Appends to out only once all n bytes are there; on failure they stay in buffer_ and out is
// unchanged.
bool RawConnection::ReadExactly(size_t n, std::string* out) {
  while (buffer_.size() < n) {
    if (!Fill()) return false;
  }
  out->append(buffer_, 0, n);
  buffer_.erase(0, n);
  return true;
}

HttpReply RawConnection::ReadReply(bool head_request) {
  HttpReply reply;
  // Returned on failure in place of a half-filled reply.
  HttpReply failed;
  if (!fd_.valid() || !ReadLine(&reply.status_line)) return failed;
  // "HTTP/1.1 200" is 12 characters, with the code starting at index 9.
  if (reply.status_line.size() < 12) return failed;
  reply.status = std::atoi(reply.status_line.c_str() + 9);
  for (std::string line;;) {
    if (!ReadLine(&line)) return failed;
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string::npos) return failed;
    size_t value_start = line.find_first_not_of(" \t", colon + 1);
    reply.headers.emplace_back(line.substr(0, colon),
                               value_start == std::string::npos ? "" : line.substr(value_start));
  }
  // HTTP gives these replies no body even when a Content-Length is present, so reading on would
  // wait for bytes that never come. A 1xx reply is returned by itself; the final one takes another
  // call.
  if (head_request || reply.status == 204 || reply.status == 304 || reply.status / 100 == 1) {
    return reply;
  }
  // Checked before Content-Length because chunked framing takes precedence when both are present.
  if (strcasecmp(reply.Header("Transfer-Encoding").c_str(), "chunked") == 0) {
    reply.chunked = true;
    for (std::string size_line;;) {
      if (!ReadLine(&size_line)) return failed;
      // Parsing stops at the first character that is not a hex digit, so "1a;x=y" gives 26 and the
      // extension is ignored.
      size_t size = std::strtoul(size_line.c_str(), nullptr, 16);
      if (size == 0) {
        // The trailer is read up to its empty line, so that the next reply on this connection
        // starts at its status line.
        std::string trailer;
        do {
          if (!ReadLine(&trailer)) return failed;
        } while (!trailer.empty());
        return reply;
      }
      // The CRLF after the chunk data is not counted in its size.
      std::string crlf;
      if (!ReadExactly(size, &reply.body) || !ReadExactly(2, &crlf)) return failed;
    }
  }
  if (reply.HasHeader("Content-Length")) {
    size_t length = std::strtoull(reply.Header("Content-Length").c_str(), nullptr, 10);
    if (!ReadExactly(length, &reply.body)) return failed;
    return reply;
  }
  // Neither length nor chunks: the body runs until the connection closes.
  ReadUntilClosed(&reply.body);
  return reply;
}

// Waits for the peer to close; bytes may be null when only the close matters. An orderly close
// hands over buffer_, including what earlier reads left there. A timeout or error leaves buffer_
// in place and bytes untouched.
bool RawConnection::ReadUntilClosed(std::string* bytes) {
  for (;;) {
    pollfd p{fd_.get(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout_.count())) <= 0) return false;
    char chunk[65536];
    ssize_t n = recv(fd_.get(), chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // A reset also counts as closed.
    if (n < 0) return errno == ECONNRESET;
    if (n == 0) {
      if (bytes) bytes->append(buffer_);
      buffer_.clear();
      return true;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

// Makes one chunk per piece, so 26 bytes are headed "1a". Pieces must not be empty: a size of 0
// marks the end of the body.
std::string ChunkedBody(const std::vector<std::string_view>& pieces) {
  std::string body;
  for (std::string_view piece : pieces) {
    char size_line[24];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
    body.append(size_line).append(piece).append("\r\n");
  }
  return body + "0\r\n\r\n";
}

std::string BuildRequest(std::string_view method, std::string_view target, std::string_view body,
                         const std::vector<std::string>& headers, bool with_length) {
  std::string request;
  request.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: localhost\r\n");
  for (const auto& header : headers) request.append(header).append("\r\n");
  // An empty POST or PUT still states a length of 0, while an empty GET has no such header.
  // Without with_length, the caller's headers can frame the body themselves.
  if (with_length && (!body.empty() || method == "POST" || method == "PUT")) {
    request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  }
  request.append("\r\n").append(body);
  return request;
}

HttpReply Exchange(uint16_t port, std::string_view method, std::string_view target,
                   std::string_view body, const std::vector<std::string>& headers) {
  RawConnection connection(port);
  if (!connection.connected()) return {};
  // The reply is read even if sending fails, since a server may answer before it has taken the
  // whole body.
  connection.Send(BuildRequest(method, target, body, headers));
  return connection.ReadReply(method == "HEAD");
}

uint16_t FreePort() {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel for an unused port; getsockname then tells which one it chose.
  addr.sin_port = 0;
  bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &length);
  return ntohs(addr.sin_port);
}

}  // namespace tavrin::testing
