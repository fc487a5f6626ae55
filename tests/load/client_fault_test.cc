// `tavrin send` and `tavrin get` when the relay vanishes part-way: in the middle of the
// upload body, before any reply, or in the middle of a large item. Each run must end in a
// connection error with exit status 1, show no key, and leave no file behind.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <string>
#include <thread>

#include "load/load_support.h"
#include "support/drop_client.h"
#include "support/temp_dir.h"

namespace tavrin::testing {
namespace {

// Accepts connections on a loopback port; on each, reads `read_bytes` bytes of the request
// (kWholeHead: up to the blank line that ends its head), writes `reply` and closes,
// discarding whatever else the client sent, so the client sees its connection end part-way.
class VanishingRelay {
 public:
  static constexpr size_t kWholeHead = SIZE_MAX;

  VanishingRelay(size_t read_bytes, std::string reply)
      : read_bytes_(read_bytes), reply_(std::move(reply)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }

  ~VanishingRelay() {
    stopping_ = true;
    thread_.join();
    close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void Serve() {
    while (!stopping_) {
      pollfd entry{listener_, POLLIN, 0};
      if (poll(&entry, 1, 50) <= 0) continue;
      int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::string received;
      while (received.size() < read_bytes_ &&
             !(read_bytes_ == kWholeHead && received.find("\r\n\r\n") != received.npos)) {
        pollfd readable{connection, POLLIN, 0};
        if (poll(&readable, 1, 10000) <= 0) break;
        char chunk[16384];
        ssize_t n =
            recv(connection, chunk, std::min(sizeof chunk, read_bytes_ - received.size()), 0);
        if (n <= 0) break;
        received.append(chunk, static_cast<size_t>(n));
      }
      send(connection, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      close(connection);
    }
  }

  size_t read_bytes_;
  std::string reply_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Whether text holds anything shaped like key text: 43 URL-safe base64 characters and "=".
bool ShowsAKey(const std::string& text) {
  size_t run = 0;
  for (char c : text) {
    if (c == '=' && run >= 43) return true;
    const bool in_alphabet = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    run = in_alphabet ? run + 1 : 0;
  }
  return false;
}

struct SendCase {
  std::string label;
  size_t read_bytes;
};

TEST(ClientFaults, ARelayThatVanishesDuringTheUploadIsAConnectionError) {
  // 2 MiB of file is about 3.7 MB of envelope text: far more than one socket buffer.
  const std::string content = PatternBody(7, 2 << 20);
  const SendCase cases[] = {
      {"before reading anything", 0},
      {"inside the request head", 20},
      {"64 KiB into the body", 64 * 1024},
      {"1 MiB into the body", 1 << 20},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.label);
    VanishingRelay relay(c.read_bytes, "");
    TempDir dir;
    const std::string file = dir.Write("report.bin", content).string();
    ProcessOptions options;
    options.cwd = dir.path().string();
    ProcessExit sent = RunSend(relay.url(), file, options);
    EXPECT_EQ(1, sent.status);
    EXPECT_THAT(sent.out,
                ::testing::HasSubstr("\nConnection error: Post \"" + relay.url() + "/upload\": "));
    EXPECT_THAT(sent.out, ::testing::Not(::testing::HasSubstr("KEY")));
    EXPECT_FALSE(ShowsAKey(sent.out + sent.err));
    EXPECT_EQ(std::vector<std::string>{"report.bin"}, ListDir(dir.path()));
  }
}

struct GetCase {
  std::string label;
  std::string reply;
};

TEST(ClientFaults, ARelayThatVanishesDuringTheDownloadIsAConnectionErrorAndSavesNothing) {
  const std::string body = PatternBody(8, 1 << 20);
  const GetCase cases[] = {
      {"no reply at all", ""},
      {"half a status line", "HTTP/1.1 20"},
      {"head only", "HTTP/1.1 200 OK\r\nContent-Length: 5000000\r\n\r\n"},
      {"1 MiB of 5 MB", "HTTP/1.1 200 OK\r\nContent-Length: 5000000\r\n\r\n" + body},
      {"inside a chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000\r\n" + body.substr(0, 5000)},
  };
  for (const GetCase& c : cases) {
    SCOPED_TRACE(c.label);
    VanishingRelay relay(VanishingRelay::kWholeHead, c.reply);
    TempDir dir;
    ProcessOptions options;
    options.cwd = dir.path().string();
    const std::string key(43, 'k');
    ProcessExit got =
        RunGet(relay.url(), "5f0c8a52-3d1e-4b7a-9c61-0e2f4d6b8a13", key + "=", options);
    EXPECT_EQ(1, got.status);
    EXPECT_THAT(got.out,
                ::testing::HasSubstr("Connection error: Get \"" + relay.url() +
                                     "/download/5f0c8a52-3d1e-4b7a-9c61-0e2f4d6b8a13\": "));
    EXPECT_THAT(got.out, ::testing::Not(::testing::HasSubstr("Decrypting")));
    EXPECT_THAT(got.out + got.err, ::testing::Not(::testing::HasSubstr(key)));
    EXPECT_EQ(std::vector<std::string>{}, ListDir(dir.path()));
  }
}

}  // namespace
}  // namespace tavrin::testing
