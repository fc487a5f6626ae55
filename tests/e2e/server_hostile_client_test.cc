// The relay against clients that try to take it down: framing that never ends, bodies
// that could be read as another request, and clients that send or read too slowly to
// live, alone or in crowds. One relay with short time limits takes every attack of one
// connection in turn, and one with the default limits every attack of a crowd; after each,
// the relay's memory has stayed bounded, the attacking connections have ended as they
// should, and a normal upload and download on a fresh connection still work.
#include <fcntl.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/item_ids.h"
#include "support/raw_http.h"
#include "support/relay.h"
#include "support/reply_checks.h"

namespace tavrin::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::IsEmpty;

constexpr size_t kMiB = 1 << 20;
constexpr size_t kAttackBytes = 32 * kMiB;
constexpr int kMaxConnections = 16;
// What one connection may make the relay hold: its read buffer (a head of 1 MiB + 4 KiB
// and one read), one stream chunk, and what the allocator keeps of freed blocks.
constexpr long kMemoryBoundKiB = 8 * 1024;
// What the whole relay may take at its peak, whatever a crowd of clients does.
constexpr long kCrowdPeakBoundKiB = 256 * 1024;
// Connections of the crowd relays at most: the largest crowd and a few more.
constexpr int kCrowdConnections = 3100;
// The buffer budget of the third relay: small, so that a crowd of a few thousand spends it.
constexpr size_t kSmallBudget = 4 * kMiB;
// What that relay may take at its peak beyond the cost of its idle connections: the budget,
// the 503 replies, and the blocks of the connections turned away, which wait in the
// sanitizer's 8 MiB quarantine before their memory is reused. Without the budget the heads
// alone would hold 48 MiB.
constexpr long kSmallBudgetPeakKiB = kSmallBudget / 1024 + 16 * 1024;

// A figure of the relay's memory in KiB ("VmRSS", "VmHWM"), from /proc.
long MemoryKiB(pid_t pid, std::string_view figure) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(figure) && line[figure.size()] == ':') {
      return std::stol(line.substr(figure.size() + 1));
    }
  }
  return -1;
}

long ResidentKiB(pid_t pid) { return MemoryKiB(pid, "VmRSS"); }

// What the relay holds once it has settled: a connection is in its descriptor table as soon
// as it is accepted, but its session allocates what it needs a moment later, so a figure
// read at once on a busy machine can miss megabytes of a few thousand new connections.
long SettledResidentKiB(pid_t pid) {
  long last = ResidentKiB(pid);
  int steady = 0;
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       steady < 5 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(100ms);
    const long now = ResidentKiB(pid);
    steady = std::abs(now - last) < 64 ? steady + 1 : 0;
    last = now;
  }
  return last;
}

// Starts the peak ("VmHWM") over from what is resident now.
void ResetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// The descriptors the relay holds open.
int OpenDescriptors(pid_t pid) {
  std::error_code ec;
  auto entries = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
  return static_cast<int>(std::distance(begin(entries), end(entries)));
}

// Files the relay holds open below its storage directory.
int OpenStorageFiles(Relay& relay) {
  const std::string prefix = relay.storage().string() + "/";
  int open = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(
           "/proc/" + std::to_string(relay.process().pid()) + "/fd", ec)) {
    if (std::filesystem::read_symlink(entry.path(), ec).string().starts_with(prefix)) ++open;
  }
  return open;
}

// Sends the head and then `filler` until kAttackBytes are out or the relay stops taking
// them (it closed the connection).
void SendEndless(RawConnection& connection, const std::string& head, char filler) {
  connection.Send(head);
  const std::string block(kMiB, filler);
  for (size_t sent = 0; sent < kAttackBytes && connection.Send(block); sent += block.size()) {
  }
}

// Sends bytes one at a time, `gap` apart, until they are all out or the relay closed.
void Trickle(RawConnection& connection, std::string_view bytes, std::chrono::milliseconds gap) {
  for (char c : bytes) {
    if (!connection.Send(std::string_view(&c, 1))) return;
    std::this_thread::sleep_for(gap);
  }
}

::testing::AssertionResult RefusedAndClosed(RawConnection& connection, int status) {
  HttpReply reply = connection.ReadReply();
  if (reply.status != status) {
    return ::testing::AssertionFailure() << "reply \"" << reply.status_line << "\"";
  }
  if (reply.Header("Connection") != "close") {
    return ::testing::AssertionFailure() << "no Connection: close";
  }
  if (!connection.ReadUntilClosed()) return ::testing::AssertionFailure() << "left open";
  return ::testing::AssertionSuccess();
}

// The relay ended the connection without a word.
::testing::AssertionResult ClosedSilently(RawConnection& connection) {
  std::string bytes;
  if (!connection.ReadUntilClosed(&bytes)) return ::testing::AssertionFailure() << "left open";
  if (!bytes.empty()) return ::testing::AssertionFailure() << "answered \"" << bytes << "\"";
  return ::testing::AssertionSuccess();
}

std::string ChunkedHead(std::string_view target) {
  return BuildRequest("POST", target, {}, {"Transfer-Encoding: chunked"}, false);
}

// A body that, read as a request of its own, would store an item and ask for another.
const std::string kSmuggled = "5\r\nhello\r\n0\r\n\r\n" +
                              BuildRequest("POST", "/upload", "smuggled") +
                              BuildRequest("GET", "/download/nothing");

std::string WithEncoding(std::string_view version, std::string_view encoding_lines) {
  return "POST /upload " + std::string(version) + "\r\nHost: localhost\r\n" +
         std::string(encoding_lines) + "\r\n" + kSmuggled;
}

using Connections = std::vector<std::unique_ptr<RawConnection>>;

struct Attack {
  const char* name;
  // Runs the attack on its connections (the first is open already; it may add more) and
  // checks how the relay ended them.
  std::function<void(Relay&, Connections&)> run;
  // Where it runs: on the relay with short limits; on one with its caps on connections but
  // the default time limits (kCapped), so that none of the connections a row holds open
  // idles out while a busy machine opens the rest; or as a crowd of connections on one with
  // the default limits (and the default or a small buffer budget). Off the short limits,
  // the peak must stay under kCrowdPeakBoundKiB.
  enum { kShortLimits, kCapped, kCrowd, kSmallBudget } on = kShortLimits;
};

constexpr std::string_view kEndlessTrailer = "1\r\na\r\n0\r\nTrailer: ";

// A chunked request to target whose framing never ends: it must be refused once the read
// buffer is full, whether the route reads the body or drains it.
Attack EndlessFraming(const char* name, std::string target, std::string_view framing) {
  return {name, [target, framing](Relay&, Connections& c) {
            SendEndless(*c[0], ChunkedHead(target) + std::string(framing), 'x');
            EXPECT_TRUE(RefusedAndClosed(*c[0], 400));
          }};
}

// An upload whose body's end cannot be told from its Transfer-Encoding.
Attack Smuggling(const char* name, std::string version, std::string encoding_lines) {
  return {name, [version, encoding_lines](Relay&, Connections& c) {
            c[0]->Send(WithEncoding(version, encoding_lines));
            EXPECT_TRUE(RefusedAndClosed(*c[0], 400));
          }};
}

// An upload whose expiry header is huge or repeated: the relay keeps the item for its
// retention, so it is still there to take.
Attack ExpiryHeaders(const char* name, std::vector<std::string> headers) {
  return {name, [headers](Relay& relay, Connections& c) {
            c[0]->Send(BuildRequest("POST", "/upload", "expiring", headers));
            HttpReply upload = c[0]->ReadReply();
            ASSERT_EQ(200, upload.status) << upload.status_line;
            EXPECT_TRUE(IsTextReply(Exchange(relay.port(), "GET", "/download/" + upload.body),
                                    "HTTP/1.1 200 OK", "expiring"));
          }};
}

// Writes a file at path dated `age` ago.
void WriteOld(const std::filesystem::path& path, std::string_view content, std::chrono::hours age) {
  std::ofstream(path) << content;
  const time_t then = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - age);
  const timespec times[2] = {{then, 0}, {then, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

// A local party puts something of its own where the relay keeps its private upload folder
// (a link to another directory, or a directory anyone may read) and waits for the start-up
// sweep: neither the folder nor what it leads to is cleared.
Attack PlantedPrivateFolder(const char* name, bool link) {
  return {name, [link](Relay& relay, Connections&) {
            namespace fs = std::filesystem;
            const fs::path folder = relay.storage() / ".tavrin-incoming";
            const fs::path exposed = link ? relay.dir() / "elsewhere" : folder;
            fs::create_directory(exposed);
            if (link) {
              ASSERT_EQ(0, symlink(exposed.c_str(), folder.c_str()));
            } else {
              fs::permissions(folder, fs::perms(0755));
            }
            WriteOld(exposed / "someone's", "three days old", std::chrono::hours(72));
            const std::string expired = ChosenItemId(0x77);
            WriteOld(relay.storage() / expired, "expired", std::chrono::hours(72));
            relay.Restart();
            ASSERT_TRUE(relay.ready());
            // The folder is seen to before any item.
            ASSERT_TRUE(relay.process().WaitForOutput("Expired and removed: " + expired + "\n",
                                                      std::chrono::seconds(10), true));
            EXPECT_EQ("three days old", ReadFileOrMissing(exposed / "someone's"));
            fs::remove(folder / "someone's");
            fs::remove(folder);
          }};
}

// Opens n more connections.
void Open(Relay& relay, Connections& c, int n) {
  for (int i = 0; i < n; ++i) c.push_back(std::make_unique<RawConnection>(relay.port()));
}

// Three thousand connections each send a head that fits their allowance and hold it
// open. Together they would hold 48 MiB; the budget lets in only the requests it has
// room for and turns the others away at once with 503, as the connection cap does. Those
// let in are served once they end their heads.
Attack HeldHeads() {
  return {"three thousand unfinished heads within the allowance",
          [](Relay& relay, Connections& c) {
            const pid_t pid = relay.process().pid();
            const int before = OpenDescriptors(pid);
            Open(relay, c, 2999);
            ASSERT_TRUE(Eventually([&] { return OpenDescriptors(pid) >= before + 2999; }));
            const long idle = SettledResidentKiB(pid);
            ResetPeak(pid);
            const std::string head = "GET /nowhere HTTP/1.1\r\nHost: localhost\r\nX-Filler: " +
                                     std::string(8 * 1024, 'h');
            for (auto& connection : c) connection->Send(head);
            int refused = 0, served = 0;
            for (auto& connection : c) {
              connection->Send("\r\n\r\n");
              HttpReply reply = connection->ReadReply();
              if (reply.status == 503) {
                EXPECT_TRUE(IsTextReply(reply, "HTTP/1.1 503 Service Unavailable",
                                        "Too many connections\n"));
                EXPECT_EQ("close", reply.Header("Connection"));
                EXPECT_TRUE(connection->ReadUntilClosed());
                ++refused;
              }
              served += reply.status == 404;
            }
            EXPECT_EQ(3000, refused + served) << refused << " refused, " << served << " served";
            EXPECT_GT(refused, 0);
            EXPECT_GT(served, 0);
            const long peak = MemoryKiB(pid, "VmHWM");
            EXPECT_LT(peak - idle, kSmallBudgetPeakKiB) << idle << " KiB idle, peak " << peak;
          },
          Attack::kSmallBudget};
}

// A thousand connections grow their heads together toward the 1 MiB limit and never end
// them. The relay may hold only what its buffer budget allows past each connection's small
// allowance: the connections that find no room are answered 431 and closed. Any that are
// left are served once they end their heads, and then the budget is back for a head just
// as large.
Attack UnfinishedHeads() {
  return {"a thousand unfinished 1 MiB heads",
          [](Relay& relay, Connections& c) {
            Open(relay, c, 999);
            for (auto& connection : c) {
              connection->Send("GET /nowhere HTTP/1.1\r\nHost: localhost\r\nX-Filler: ");
            }
            const std::string piece(64 * 1024, 'h');
            std::vector<bool> open(c.size(), true);
            for (size_t sent = 0; sent + piece.size() < kMiB; sent += piece.size()) {
              for (size_t i = 0; i < c.size(); ++i) open[i] = open[i] && c[i]->Send(piece);
            }
            int refused = 0, served = 0;
            for (size_t i = 0; i < c.size(); ++i) {
              if (open[i]) c[i]->Send("\r\n\r\n");
              const int status = c[i]->ReadReply().status;
              refused += status == 431;
              served += status == 404;
            }
            // How many are served depends on how far each got before others gave their
            // budget back (growing together, all may be refused before any ends).
            EXPECT_EQ(1000, refused + served) << refused << " refused, " << served << " served";
            EXPECT_GT(refused, 0);
            c.clear();
            const std::string whole_head = "X-Filler: " + std::string(kMiB - 1024, 'h');
            // The relay sees the closes in its own time; the budget must come back whole.
            EXPECT_TRUE(Eventually([&] {
              return Exchange(relay.port(), "GET", "/nowhere", {}, {whole_head}).status == 404;
            }));
          },
          Attack::kCrowd};
}

// Forty clients ask for a redirect of a target near the head limit (each backslash would
// be percent-encoded, and the body escapes it again) and read nothing.
Attack LongRedirectTargets() {
  return {"forty clients that do not read, with 1 MB redirect targets",
          [](Relay& relay, Connections& c) {
            Open(relay, c, 39);
            const std::string request = BuildRequest("GET", "//x?" + std::string(1'040'000, '\\'));
            for (auto& connection : c) connection->Send(request);
            for (auto& connection : c) EXPECT_TRUE(RefusedAndClosed(*connection, 414));
          },
          Attack::kCrowd};
}

// One request on a connection of its own from the loopback address `source`.
HttpReply ExchangeFrom(const std::string& source, Relay& relay, std::string_view method,
                       std::string_view target, std::string_view body = {},
                       const std::vector<std::string>& headers = {}) {
  RawConnection connection(relay.port(), "127.0.0.1", 20s, source);
  if (!connection.connected()) return {};
  connection.Send(BuildRequest(method, target, body, headers));
  return connection.ReadReply();
}

// Someone else, from an address of their own, uploads and downloads.
void ExpectNormalExchangeWorks(Relay& relay, const std::string& source, const char* attack) {
  HttpReply upload;
  // A connection the attack closed a moment ago may still count against the cap.
  ASSERT_TRUE(Eventually([&] {
    upload = ExchangeFrom(source, relay, "POST", "/upload", "after the attack");
    return upload.status == 200;
  })) << attack
      << ": " << upload.status_line;
  EXPECT_TRUE(IsTextReply(ExchangeFrom(source, relay, "GET", "/download/" + upload.body),
                          "HTTP/1.1 200 OK", "after the attack"))
      << attack;
}

constexpr int kPerAddressConnections = 8;
constexpr int kBurst = 20;  // the relay's default
constexpr std::string_view kTrustedProxy = "127.0.0.3";

// Sends `count` uploads at once on connection from `forwarded_for` (when not empty); the
// replies, in order.
std::vector<HttpReply> Flood(RawConnection& connection, int count,
                             const std::function<std::string(int)>& forwarded_for = {}) {
  std::string requests;
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> headers;
    if (forwarded_for) headers.push_back("X-Forwarded-For: " + forwarded_for(i));
    requests += BuildRequest("POST", "/upload", "flood " + std::to_string(i), headers);
  }
  connection.Send(requests);
  std::vector<HttpReply> replies;
  for (int i = 0; i < count; ++i) replies.push_back(connection.ReadReply());
  return replies;
}

// Takes every item the replies stored, from the loopback address `source`, so that the
// storage is left as it was; how many there were.
int TakeStored(Relay& relay, const std::vector<HttpReply>& replies,
               const std::string& source = "127.0.0.1") {
  int stored = 0;
  for (const HttpReply& reply : replies) {
    if (reply.status != 200) continue;
    ++stored;
    EXPECT_EQ(200, ExchangeFrom(source, relay, "GET", "/download/" + reply.body).status);
  }
  return stored;
}

// The replies were a full burst of 200s, then 429s saying to come back in a second; the
// bucket may have refilled a token or two while the burst went through.
::testing::AssertionResult BurstThenRefused(const std::vector<HttpReply>& replies) {
  size_t i = 0;
  while (i < replies.size() && replies[i].status == 200) ++i;
  if (i < kBurst) return ::testing::AssertionFailure() << "only " << i << " uploads taken";
  if (i == replies.size()) return ::testing::AssertionFailure() << "every upload taken";
  for (; i < replies.size(); ++i) {
    if (replies[i].status == 200) continue;  // a token that came in the meantime
    if (!IsTextReply(replies[i], "HTTP/1.1 429 Too Many Requests", "Too many uploads\n") ||
        replies[i].Header("Retry-After") != "1") {
      return ::testing::AssertionFailure() << "reply " << i << ": " << replies[i].status_line
                                           << ", Retry-After " << replies[i].Header("Retry-After");
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(ServerHostileClientTest, EachAttackEndsItsConnectionOnlyAndMemoryStaysBounded) {
  RelayOptions options;
  options.max_file_size = 64 * kMiB;
  options.extra_config =
      "\"header_timeout\":\"1s\",\"idle_timeout\":\"1s\",\"min_transfer_window\":\"1s\","
      "\"min_transfer_bytes\":1024,\"write_timeout\":\"1s\",\"max_connections\":" +
      std::to_string(kMaxConnections) +
      ",\"max_connections_per_address\":" + std::to_string(kPerAddressConnections) +
      ",\"trusted_proxies\":\"" + std::string(kTrustedProxy) + "\"";
  Relay relay(options);
  ASSERT_TRUE(relay.ready());
  RelayOptions capped_options;
  capped_options.extra_config =
      "\"max_connections\":" + std::to_string(kMaxConnections) +
      ",\"max_connections_per_address\":" + std::to_string(kPerAddressConnections);
  Relay capped_relay(capped_options);
  ASSERT_TRUE(capped_relay.ready());
  RelayOptions crowd_options;
  // The crowd stands for many addresses, so the per-address cap is off and only the
  // relay-wide budget holds it.
  crowd_options.extra_config = "\"max_connections\":" + std::to_string(kCrowdConnections) +
                               ",\"max_connections_per_address\":0";
  UseSmallQuarantine(crowd_options);
  Relay crowd_relay(crowd_options);
  ASSERT_TRUE(crowd_relay.ready());
  RelayOptions small_budget_options = crowd_options;
  small_budget_options.extra_config += ",\"buffer_budget\":" + std::to_string(kSmallBudget);
  Relay small_budget_relay(small_budget_options);
  ASSERT_TRUE(small_budget_relay.ready());

  const Attack attacks[] = {
      EndlessFraming("endless chunk extension", "/upload", "1;"),
      EndlessFraming("endless trailer", "/upload", kEndlessTrailer),
      EndlessFraming("endless chunk extension on a drained route", "/nowhere", "1;"),
      EndlessFraming("endless trailer on a drained route", "/nowhere", kEndlessTrailer),
      Smuggling("Transfer-Encoding: gzip", "HTTP/1.1", "Transfer-Encoding: gzip\r\n"),
      Smuggling("Transfer-Encoding: chunked, identity", "HTTP/1.1",
                "Transfer-Encoding: chunked, identity\r\n"),
      Smuggling("Transfer-Encoding: gzip, chunked", "HTTP/1.1",
                "Transfer-Encoding: gzip, chunked\r\n"),
      Smuggling("Transfer-Encoding in two fields", "HTTP/1.1",
                "Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n"),
      Smuggling("Transfer-Encoding on HTTP/1.0", "HTTP/1.0", "Transfer-Encoding: chunked\r\n"),
      {"slow head",
       [](Relay&, Connections& c) {
         // Every byte arrives well within any idle limit; the head as a whole never does.
         Trickle(*c[0],
                 std::string("POST /upload HTTP/1.1\r\nHost: localhost\r\nX-Slow: ") +
                     std::string(100, 'x'),
                 50ms);
         EXPECT_TRUE(ClosedSilently(*c[0]));
       }},
      {"slow body",
       [](Relay& relay, Connections& c) {
         c[0]->Send(BuildRequest("POST", "/upload", std::string(1000, 'b'),
                                 {"Content-Length: 100000"}, false));
         ASSERT_TRUE(relay.WaitForOpenFiles(1));
         Trickle(*c[0], std::string(100, 'b'), 50ms);
         c[0]->ReadUntilClosed();
         EXPECT_TRUE(Eventually([&] { return OpenStorageFiles(relay) == 0; }))
             << "the cut-off upload's file stays open";
         EXPECT_TRUE(relay.process().WaitForOutput("Upload cut off: too slow\n", 10s, true));
         EXPECT_THAT(ListDir(relay.storage()), IsEmpty());
       }},
      {"a 9 KiB target",
       [](Relay&, Connections& c) {
         c[0]->Send(BuildRequest("GET", "/download/" + std::string(9 * 1024, 'a')));
         HttpReply reply = c[0]->ReadReply();
         EXPECT_TRUE(IsTextReply(reply, "HTTP/1.1 414 URI Too Long", "414 URI Too Long\n"));
         EXPECT_EQ("close", reply.Header("Connection"));
         EXPECT_TRUE(c[0]->ReadUntilClosed());
       }},
      {"HEAD on an item",
       [](Relay& relay, Connections& c) {
         HttpReply upload = Exchange(relay.port(), "POST", "/upload", "looked at");
         ASSERT_EQ(200, upload.status);
         c[0]->Send(BuildRequest("HEAD", "/download/" + upload.body));
         HttpReply described = c[0]->ReadReply(true);
         EXPECT_EQ(200, described.status) << described.status_line;
         EXPECT_EQ("9", described.Header("Content-Length"));
         // The connection carries on, and the item is still there to take.
         c[0]->Send(BuildRequest("GET", "/download/" + upload.body));
         EXPECT_TRUE(IsTextReply(c[0]->ReadReply(), "HTTP/1.1 200 OK", "looked at"));
       }},
      {"idle keep-alive",
       [](Relay&, Connections& c) {
         c[0]->Send(BuildRequest("GET", "/nowhere"));
         EXPECT_EQ(404, c[0]->ReadReply().status);
         EXPECT_TRUE(ClosedSilently(*c[0]));
       }},
      {"reader that never reads",
       [](Relay& relay, Connections& c) {
         const std::string item(kAttackBytes, 'r');
         HttpReply upload = Exchange(relay.port(), "POST", "/upload", item);
         ASSERT_EQ(200, upload.status);
         c[0] = std::make_unique<RawConnection>(relay.port());  // the first one idled out
         c[0]->Send(BuildRequest("GET", "/download/" + upload.body));
         std::this_thread::sleep_for(3s);  // the write and rate limits are 1 s
         std::string received;
         EXPECT_TRUE(c[0]->ReadUntilClosed(&received));
         EXPECT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\n")) << received.substr(0, 100);
         EXPECT_LT(received.size(), item.size()) << "the reply was never cut off";
       }},
      ExpiryHeaders("a megabyte of digits in Tavrin-Expire-After",
                    {"Tavrin-Expire-After: " + std::string(1000000, '7')}),
      ExpiryHeaders("twenty thousand Tavrin-Expire-After fields that disagree",
                    [] {
                      std::vector<std::string> fields(20000, "Tavrin-Expire-After: 1");
                      fields.push_back("Tavrin-Expire-After: 2");
                      return fields;
                    }()),
      PlantedPrivateFolder("a link as the private upload folder", true),
      PlantedPrivateFolder("a directory open to others as the private upload folder", false),
      {"uploads from another site",
       [](Relay& relay, Connections& c) {
         const std::string own = "Origin: http://localhost";  // as the Host field says
         const std::vector<std::string> marks[] = {
             {"Origin: http://intranet.example"},
             {own + ".example.org"},
             {"Origin: null"},
             {"Sec-Fetch-Site: cross-site", own},
         };
         for (const std::vector<std::string>& mark : marks) {
           c[0]->Send(BuildRequest("POST", "/upload", "junk", mark));
           EXPECT_TRUE(IsTextReply(c[0]->ReadReply(), "HTTP/1.1 403 Forbidden",
                                   "Uploads from other sites are refused\n"))
               << mark.front();
         }
         // The relay's own page, on the same connection.
         c[0]->Send(BuildRequest("POST", "/upload", "from the page",
                                 {own, "Sec-Fetch-Site: same-origin"}));
         HttpReply upload = c[0]->ReadReply();
         ASSERT_EQ(200, upload.status) << upload.status_line;
         EXPECT_EQ(200, Exchange(relay.port(), "GET", "/download/" + upload.body).status);
         // Behind a TLS proxy the page's origin is the proxy's, which only a trusted proxy
         // can vouch for.
         const std::vector<std::string> proxied = {
             "Origin: https://drop.example", "X-Forwarded-Host: drop.example",
             "X-Forwarded-Proto: https", "X-Forwarded-For: 203.0.113.20"};
         EXPECT_EQ(403,
                   ExchangeFrom("127.0.0.1", relay, "POST", "/upload", "junk", proxied).status);
         upload =
             ExchangeFrom(std::string(kTrustedProxy), relay, "POST", "/upload", "page", proxied);
         ASSERT_EQ(200, upload.status) << upload.status_line;
         EXPECT_EQ(200, Exchange(relay.port(), "GET", "/download/" + upload.body).status);
       }},
      {"a trusted and an untrusted proxy forwarding for many clients",
       [](Relay& relay, Connections& c) {
         // The trusted proxy holds more connections than one address may, and its clients
         // are limited each by their own address, the proxy not at all.
         for (int i = 0; i < kPerAddressConnections + 2; ++i) {
           c.push_back(std::make_unique<RawConnection>(relay.port(), "127.0.0.1", 20s,
                                                       std::string(kTrustedProxy)));
         }
         std::vector<HttpReply> one_client =
             Flood(*c.back(), kBurst + 10, [](int) { return "1.1.1.1, 203.0.113.9"; });
         EXPECT_TRUE(BurstThenRefused(one_client));
         EXPECT_TRUE(relay.process().WaitForOutput("Upload rate limited: 203.0.113.9", 10s, true));
         std::vector<HttpReply> many_clients = Flood(*c[1], kBurst + 10, [](int i) {
           return "203.0.113.9, 198.51.100." + std::to_string(i);
         });
         EXPECT_EQ(kBurst + 10, TakeStored(relay, many_clients)) << "one client held back all";
         // A proxy that is not trusted is one client, whoever it says it forwards for.
         RawConnection untrusted(relay.port(), "127.0.0.1", 20s, "127.0.0.4");
         std::vector<HttpReply> claimed = Flood(
             untrusted, kBurst + 10, [](int i) { return "198.51.100." + std::to_string(100 + i); });
         EXPECT_TRUE(BurstThenRefused(claimed));
         TakeStored(relay, one_client);
         TakeStored(relay, claimed);
       }},
      {"one address flooding uploads",
       [](Relay& relay, Connections&) {
         RawConnection flooding(relay.port(), "127.0.0.1", 20s, "127.0.0.5");
         std::vector<HttpReply> replies = Flood(flooding, kBurst + 10);
         EXPECT_TRUE(BurstThenRefused(replies));
         TakeStored(relay, replies, "127.0.0.5");  // its downloads are not held back
         // Someone else uploads at once.
         HttpReply other = ExchangeFrom("127.0.0.1", relay, "POST", "/upload", "not held back");
         ASSERT_EQ(200, other.status) << other.status_line;
         EXPECT_TRUE(IsTextReply(ExchangeFrom("127.0.0.5", relay, "GET", "/download/" + other.body),
                                 "HTTP/1.1 200 OK", "not held back"));
       }},
      {"many connections from one address",
       [](Relay& relay, Connections& c) {
         for (int i = 0; i < kPerAddressConnections; ++i) {
           c.push_back(
               std::make_unique<RawConnection>(relay.port(), "127.0.0.1", 20s, "127.0.0.6"));
         }
         RawConnection turned_away(relay.port(), "127.0.0.1", 20s, "127.0.0.6");
         HttpReply reply = turned_away.ReadReply();
         EXPECT_TRUE(
             IsTextReply(reply, "HTTP/1.1 503 Service Unavailable", "Too many connections\n"));
         EXPECT_EQ("close", reply.Header("Connection"));
         EXPECT_TRUE(turned_away.ReadUntilClosed());
         // The address's open connections are still served, and others may connect.
         c.back()->Send(BuildRequest("GET", "/nowhere"));
         EXPECT_EQ(404, c.back()->ReadReply().status);
         ExpectNormalExchangeWorks(relay, "127.0.0.7", "beside many connections from one address");
       },
       Attack::kCapped},
      {"the connection cap",
       [](Relay& relay, Connections& c) {
         // From many addresses, so that none reaches the cap of one address first.
         for (int i = 1; i < kMaxConnections; ++i) {
           c.push_back(std::make_unique<RawConnection>(relay.port(), "127.0.0.1", 20s,
                                                       "127.0.2." + std::to_string(i)));
         }
         RawConnection turned_away(relay.port());
         HttpReply reply = turned_away.ReadReply();
         EXPECT_TRUE(
             IsTextReply(reply, "HTTP/1.1 503 Service Unavailable", "Too many connections\n"));
         EXPECT_EQ("close", reply.Header("Connection"));
         EXPECT_TRUE(turned_away.ReadUntilClosed());
         c.clear();  // frees the places for the normal exchange
       },
       Attack::kCapped},
      UnfinishedHeads(),
      LongRedirectTargets(),
      HeldHeads(),
  };
  int row = 0;
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    ++row;
    Relay& target = attack.on == Attack::kCapped        ? capped_relay
                    : attack.on == Attack::kCrowd       ? crowd_relay
                    : attack.on == Attack::kSmallBudget ? small_budget_relay
                                                        : relay;
    const pid_t pid = target.process().pid();
    ResetPeak(pid);
    const long before = ResidentKiB(pid);
    {
      Connections connections;
      connections.push_back(std::make_unique<RawConnection>(target.port()));
      attack.run(target, connections);
    }
    const long after = ResidentKiB(pid);
    ASSERT_GT(before, 0) << "the relay is gone";
    if (attack.on != Attack::kShortLimits) {
      const long peak = MemoryKiB(pid, "VmHWM");
      EXPECT_LT(peak, kCrowdPeakBoundKiB) << before << " KiB before, peak " << peak;
    } else {
      EXPECT_LT(after - before, kMemoryBoundKiB) << before << " KiB before, " << after << " after";
    }
    ExpectNormalExchangeWorks(target, "127.0.3." + std::to_string(row), attack.name);
    EXPECT_THAT(ListDir(target.storage()), IsEmpty()) << "nothing stored but the normal upload";
  }
}

}  // namespace
}  // namespace tavrin::testing
