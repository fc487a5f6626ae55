#include "support/fake_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>

namespace tavrin::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Reading a request gives up after this long; a client under test should never be this slow.
constexpr auto kReadLimit = std::chrono::seconds(10);

// Waits for the descriptor to become readable; false on timeout.
bool WaitReadable(int fd, int timeout_ms) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, timeout_ms) > 0;
}

// Buffered reads from one connection, each bounded by kReadLimit from the start.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}

  bool Line(std::string* line) {
    for (;;) {
      size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        *line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return true;
      }
      if (!Fill()) return false;
    }
  }

  bool Exactly(size_t count, std::string* out) {
    while (buffer_.size() < count) {
      if (!Fill()) return false;
    }
    out->append(buffer_, 0, count);
    buffer_.erase(0, count);
    return true;
  }

 private:
  bool Fill() {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0 || !WaitReadable(fd_, static_cast<int>(left.count()))) return false;
    char chunk[16384];
    ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(got));
    return true;
  }

  int fd_;
  Clock::time_point deadline_ = Clock::now() + kReadLimit;
  std::string buffer_;
};

bool ReadChunkedBody(Reader& reader, std::string* body) {
  for (;;) {
    std::string size_line;
    if (!reader.Line(&size_line)) return false;
    size_t size = std::strtoul(size_line.c_str(), nullptr, 16);
    if (size == 0) break;
    std::string crlf;
    if (!reader.Exactly(size, body) || !reader.Exactly(2, &crlf)) return false;
  }
  for (std::string trailer; reader.Line(&trailer) && !trailer.empty();) {
  }
  return true;
}

bool ReadRequest(int fd, RecordedRequest* request) {
  Reader reader(fd);
  std::string line;
  if (!reader.Line(&line)) return false;
  size_t first = line.find(' '), second = line.rfind(' ');
  if (first == std::string::npos || second == first) return false;
  request->method = line.substr(0, first);
  request->target = line.substr(first + 1, second - first - 1);
  while (reader.Line(&line) && !line.empty()) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t value = line.find_first_not_of(' ', colon + 1);
    request->headers.emplace_back(line.substr(0, colon),
                                  value == std::string::npos ? "" : line.substr(value));
  }
  request->chunked = request->Header("Transfer-Encoding") == "chunked";
  if (request->chunked) return ReadChunkedBody(reader, &request->body);
  std::string length = request->Header("Content-Length");
  return length.empty() ||
         reader.Exactly(std::strtoul(length.c_str(), nullptr, 10), &request->body);
}

// Sends every byte; false when the client went away first.
bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// CRC-32 (as gzip uses it) carried on over `count` copies of `byte`.
uint32_t Crc32Update(uint32_t crc, unsigned char byte, size_t count) {
  static const auto kTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
      table[n] = c;
    }
    return table;
  }();
  for (size_t i = 0; i < count; ++i) crc = kTable[(crc ^ byte) & 0xff] ^ (crc >> 8);
  return crc;
}

uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char byte : bytes) crc = Crc32Update(crc, byte, 1);
  return ~crc;
}

// Writes a deflate bit stream (RFC 1951): fields least significant bit first, Huffman codes
// most significant bit first.
class BitWriter {
 public:
  void Bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) Bit((value >> i) & 1u);
  }
  void Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1u);
  }
  std::string Finish() {
    if (used_ > 0) out_.push_back(static_cast<char>(current_));
    return std::move(out_);
  }

 private:
  void Bit(uint32_t bit) {
    current_ |= bit << used_;
    if (++used_ == 8) {
      out_.push_back(static_cast<char>(current_));
      current_ = 0;
      used_ = 0;
    }
  }
  std::string out_;
  uint32_t current_ = 0;
  int used_ = 0;
};

void AppendLittleEndian(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

FakeRelay::FakeRelay(Script script) : script_(std::move(script)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

FakeRelay::FakeRelay(std::string reply)
    : FakeRelay([reply = std::move(reply)](const RecordedRequest&, int) { return reply; }) {}

FakeRelay::~FakeRelay() {
  stopping_ = true;
  thread_.join();
  close(listener_);
}

std::vector<RecordedRequest> FakeRelay::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void FakeRelay::Serve() {
  while (!stopping_) {
    if (!WaitReadable(listener_, 50)) continue;
    int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    Answer(connection);
    close(connection);
  }
}

void FakeRelay::Answer(int connection) {
  RecordedRequest request;
  if (!ReadRequest(connection, &request)) return;
  int number;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    number = static_cast<int>(requests_.size());
    requests_.push_back(request);
  }
  SendReply(connection, script_(request, number));
  if (hold_.count() > 0) {
    // Readable means the client closed (or sent more, which nobody reads): either way done.
    WaitReadable(connection, static_cast<int>(hold_.count()));
  }
  // The whole request was read, so closing now cannot turn into a reset that costs the
  // client the reply.
  shutdown(connection, SHUT_WR);
}

void FakeRelay::SendReply(int connection, std::string_view bytes) {
  if (piece_ == 0) {
    SendAll(connection, bytes);
    return;
  }
  if (pace_body_only_) {
    const size_t head_end = bytes.find("\r\n\r\n");
    const size_t head_size = head_end == bytes.npos ? bytes.size() : head_end + 4;
    if (!SendAll(connection, bytes.substr(0, head_size))) return;
    bytes.remove_prefix(head_size);
  }
  // Paced until the client goes away, or the relay is stopped.
  while (!bytes.empty() && !stopping_) {
    if (!SendAll(connection, bytes.substr(0, piece_))) return;
    bytes.remove_prefix(std::min(piece_, bytes.size()));
    // Closed by the client: the gap is cut short.
    pollfd entry{connection, POLLRDHUP, 0};
    if (poll(&entry, 1, static_cast<int>(gap_.count())) > 0) return;
  }
}

std::string RawReply(std::string_view status_line, std::string_view body,
                     const std::vector<std::string>& headers) {
  std::string reply = std::string(status_line) + "\r\n";
  bool framed = false;
  for (const std::string& header : headers) {
    reply += header + "\r\n";
    framed = framed || strncasecmp(header.c_str(), "Content-Length:", 15) == 0 ||
             strncasecmp(header.c_str(), "Transfer-Encoding:", 18) == 0;
  }
  if (!framed) reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  reply += "\r\n";
  reply += body;
  return reply;
}

std::string Gzip(std::string_view bytes) {
  // Header: magic, deflate, no flags, no time, no extra flags, unknown system.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  // Deflate stored blocks (RFC 1951 section 3.2.4): valid gzip without a compressor.
  std::string_view rest = bytes;
  do {
    size_t size = std::min<size_t>(rest.size(), 65535);
    bool last = size == rest.size();
    out.push_back(last ? '\x01' : '\x00');
    AppendLittleEndian(out, static_cast<uint32_t>(size), 2);
    AppendLittleEndian(out, static_cast<uint32_t>(~size & 0xffff), 2);
    out.append(rest.substr(0, size));
    rest.remove_prefix(size);
  } while (!rest.empty());
  AppendLittleEndian(out, Crc32(bytes), 4);
  AppendLittleEndian(out, static_cast<uint32_t>(bytes.size()), 4);
  return out;
}

std::string GzipZeros(size_t count) {
  // One block with the fixed Huffman codes: a literal "0", then matches of 258 bytes at
  // distance 1 (length symbol 285, 8 bits; distance code 0, 5 bits), the rest as literals.
  constexpr uint32_t kLiteralZero = 0x30 + '0';  // 8-bit code of the literal 48
  constexpr uint32_t kLength258 = 0xc0 + (285 - 280);
  BitWriter bits;
  bits.Bits(1, 1);  // the final block
  bits.Bits(1, 2);  // fixed codes
  size_t left = count;
  if (left > 0) {
    bits.Code(kLiteralZero, 8);
    --left;
  }
  for (; left >= 258; left -= 258) {
    bits.Code(kLength258, 8);
    bits.Code(0, 5);
  }
  for (; left > 0; --left) bits.Code(kLiteralZero, 8);
  bits.Code(0, 7);  // end of block
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  out += bits.Finish();
  AppendLittleEndian(out, ~Crc32Update(0xffffffffu, '0', count), 4);
  AppendLittleEndian(out, static_cast<uint32_t>(count), 4);
  return out;
}

std::string OkReply(std::string_view body, const std::vector<std::string>& headers) {
  return RawReply("HTTP/1.1 200 OK", body, headers);
}

}  // namespace tavrin::testing
