// Stores COUNT items of SIZE bytes in a relay on 127.0.0.1:PORT and writes their IDs to
// OUT, one a line, so the download benchmark can fetch each stored item exactly once.
// Many keep-alive connections each send one request at a time, as wrk does: filling the
// relay must take seconds, not longer than the measurement it prepares. (Pipelined
// requests would wait on TCP's small-segment delays at both ends.) It reads only what the
// relay's upload reply is (a Content-Length body of 36 bytes); anything else is a failure,
// and so is a relay that leaves a request unanswered for kIoTimeout.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"

namespace {

constexpr int kConnections = 32;
// Longer than any relay under load takes to answer one small upload; a relay that takes
// longer has stopped, and the benchmark fails instead of waiting for it.
constexpr timeval kIoTimeout = {.tv_sec = 30, .tv_usec = 0};

class Connection {
 public:
  explicit Connection(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!fd_.valid()) return;
    if (setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &kIoTimeout, sizeof kIoTimeout) != 0 ||
        setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &kIoTimeout, sizeof kIoTimeout) != 0 ||
        connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      fd_.Reset();
    }
  }

  bool Send(const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += n;
    }
    return true;
  }

  // The body of the next 200 reply, or "" when the reply is anything else.
  std::string NextId() {
    size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return "";
    }
    const std::string head = buffer_.substr(0, head_end);
    const size_t length_at = head.find("Content-Length: ");
    if (!head.starts_with("HTTP/1.1 200 ") || length_at == std::string::npos) return "";
    const size_t length = std::strtoul(head.c_str() + length_at + 16, nullptr, 10);
    while (buffer_.size() < head_end + 4 + length) {
      if (!Fill()) return "";
    }
    std::string id = buffer_.substr(head_end + 4, length);
    buffer_.erase(0, head_end + 4 + length);
    return id;
  }

  bool connected() const { return fd_.valid(); }

 private:
  bool Fill() {
    char chunk[65536];
    const ssize_t n = recv(fd_.get(), chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, n);
    return true;
  }

  tavrin::UniqueFd fd_;
  std::string buffer_;
};

// Uploads `count` items on one connection into ids; false at the first reply that is not
// an item ID.
bool Upload(uint16_t port, long count, const std::string& request, std::vector<std::string>& ids) {
  Connection connection(port);
  if (!connection.connected()) return false;
  for (long i = 0; i < count; ++i) {
    if (!connection.Send(request)) return false;
    std::string id = connection.NextId();
    if (id.size() != 36) return false;
    ids.push_back(std::move(id));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: preload PORT COUNT SIZE OUT\n");
    return 2;
  }
  const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
  const long count = std::atol(argv[2]);
  const std::string body(std::atol(argv[3]), 'x');
  const std::string request =
      "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;

  std::vector<std::vector<std::string>> ids(kConnections);
  std::vector<char> ok(kConnections, 0);
  std::vector<std::thread> threads;
  for (int c = 0; c < kConnections; ++c) {
    const long share = count / kConnections + (c < count % kConnections ? 1 : 0);
    threads.emplace_back([&, c, share] { ok[c] = Upload(port, share, request, ids[c]); });
  }
  for (auto& t : threads) t.join();
  if (std::count(ok.begin(), ok.end(), 0) != 0) {
    std::fprintf(stderr, "preload: an upload was refused or the relay went away\n");
    return 1;
  }
  std::ofstream out(argv[4]);
  for (const auto& share : ids) {
    for (const auto& id : share) out << id << '\n';
  }
  return out ? 0 : 1;
}
