// Hostile requests against a running relay: item IDs and request targets built to reach
// outside the storage directory (NUL bytes, overlong UTF-8, huge IDs, CONNECT and
// absolute-form targets, header injection, a planted link), and uploads whose bytes must
// never reach the relay's log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/raw_http.h"
#include "support/relay.h"
#include "support/temp_dir.h"

namespace tavrin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr std::string_view kSecret = "SENTINEL 5b1d: must never leave its file";
constexpr std::string_view kMissing = "File not found or already burnt\n";

// Every file and link below the roots, with its content or link target: what a request
// could have written, deleted or replaced.
std::map<std::string, std::string> Snapshot(const std::vector<fs::path>& roots) {
  std::map<std::string, std::string> entries;
  for (const fs::path& root : roots) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string path = entry.path().string();
      if (entry.is_symlink()) {
        entries[path] = "-> " + fs::read_symlink(entry.path()).string();
      } else if (entry.is_regular_file()) {
        entries[path] = ReadFileOrMissing(entry.path());
      } else {
        entries[path] = "<dir>";
      }
    }
  }
  return entries;
}

std::string Encoded(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '/' ? std::string("%2F") : std::string(1, c);
  return out;
}

std::string Repeat(std::string_view unit, size_t total) {
  std::string out;
  while (out.size() < total) out.append(unit);
  return out;
}

struct HostileCase {
  std::string label;
  std::string request;  // sent as it is
  int status;
};

std::string Get(std::string_view target, std::string_view method = "GET") {
  return BuildRequest(method, target);
}

TEST(ServerHostileRequest, TargetsBuiltToLeaveTheStorageDirectoryTouchNothingOutsideIt) {
  Relay relay;
  ASSERT_TRUE(relay.ready());
  TempDir outside;
  outside.Write("secret", kSecret);
  fs::copy_file(outside / "secret", relay.dir() / "secret");  // beside the storage directory
  const std::string canary = Exchange(relay.port(), "POST", "/upload", "canary").body;
  ASSERT_EQ(36u, canary.size());
  fs::create_symlink("../secret", relay.storage() / "planted-link");
  fs::copy_file(outside / "secret", relay.storage() / "handmade");
  const std::string absolute = Encoded((outside / "secret").string());

  const std::vector<HostileCase> cases = {
      // NUL bytes: no item ID holds one, so nothing is looked up, or the parser refuses
      // the raw byte outright.
      {"encoded NUL", Get("/download/secret%00"), 404},
      {"encoded NUL before the name", Get("/download/%00..%2Fsecret"), 404},
      {"encoded NUL alone", Get("/download/%00"), 404},
      {"raw NUL", "GET /download/sec\0ret HTTP/1.1\r\nHost: x\r\n\r\n"s, 400},
      // Overlong UTF-8 for "." and "/" is just bytes in a name, never a separator.
      {"overlong 2-byte dots and slash", Get("/download/%C0%AE%C0%AE%C0%AFsecret"), 404},
      {"overlong 3-byte dots and slash", Get("/download/%E0%80%AE%E0%80%AE%E0%80%AFsecret"), 404},
      {"overlong dots, real slash", Get("/download/%C0%AE%C0%AE%2Fsecret"), 404},
      {"raw overlong bytes", Get("/download/\xC0\xAE\xC0\xAE\xC0\xAFsecret"), 404},
      // Absolute paths and names of things outside.
      {"absolute path", Get("/download/" + absolute), 404},
      {"configuration file", Get("/download/..%2Ftavrin.json"), 404},
      {"name beside the storage", Get("/download/secret"), 404},
      {"backslashes", Get("/download/%2e%2e%5c%2e%2e%5csecret"), 404},
      // Names in the storage that are not of the item ID form are never served.
      {"link planted in the storage", Get("/download/planted-link"), 404},
      {"file placed by hand in the storage", Get("/download/handmade"), 404},
      // Targets of 1 MiB fit the header limit, but none over 8 KiB is read.
      {"8 KiB target", Get("/download/" + Repeat("a", 8 * 1024 - 10)), 404},
      {"1 MiB ID", Get("/download/" + Repeat("a", 1 << 20)), 414},
      {"1 MiB of encoded climbs", Get("/download/" + Repeat("..%2F", 1 << 20) + "secret"), 414},
      {"1 MiB of plain climbs", Get("/download/" + Repeat("../", 1 << 20) + "secret"), 414},
      {"2 MiB ID, over the header limit too", Get("/download/" + Repeat("a", 2 << 20)), 414},
      // CONNECT is routed on its path as received, without the canonical form.
      {"CONNECT with dot segments", Get("/download/../secret", "CONNECT"), 404},
      {"CONNECT with encoded climb", Get("/download/..%2Fsecret", "CONNECT"), 404},
      {"CONNECT to an authority", Get("127.0.0.1:443", "CONNECT"), 404},
      // Absolute-form targets: the host part is ignored, the path is routed as usual.
      {"absolute-form climb", Get("http://127.0.0.1/download/..%2Fsecret"), 404},
      {"absolute-form dot segments", Get("http://evil.example/download/../../secret"), 301},
      {"absolute-form HEAD", Get("http://127.0.0.1/download/%2e%2e", "HEAD"), 404},
      // Other methods and the upload route.
      {"DELETE a climb", Get("/download/..%2Fsecret", "DELETE"), 404},
      {"PUT a climb", Get("/download/..%2F..%2Fsecret", "PUT"), 404},
      {"upload below /upload", BuildRequest("POST", "/upload%2F..%2F..%2Fsecret", "x"), 404},
      // A line break in the ID must not become a header of the reply.
      {"header injection", Get("/download/x%0D%0ASet-Cookie:%20evil=1"), 404},
      {"raw line break", "GET /download/x\rSet-Cookie: evil=1 HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"relative target", Get("download/..%2Fsecret"), 400},
  };

  const std::vector<fs::path> roots = {relay.dir(), outside.path()};
  const auto before = Snapshot(roots);
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.label);
    RawConnection connection(relay.port());
    ASSERT_TRUE(connection.Send(c.request));
    const bool head = c.request.starts_with("HEAD");
    HttpReply reply = connection.ReadReply(head);
    EXPECT_EQ(c.status, reply.status) << reply.status_line;
    if (c.status == 404 && !head && c.request.find("/download/") != std::string::npos) {
      EXPECT_EQ(kMissing, reply.body);
    }
    EXPECT_EQ(std::string::npos, reply.body.find(kSecret));
    EXPECT_EQ(std::string::npos, reply.body.find("storage_path"));
    EXPECT_FALSE(reply.HasHeader("Set-Cookie"));
    EXPECT_EQ(before, Snapshot(roots));
  }

  // The item that was there all along is still whole, and still only once.
  HttpReply fetched = Exchange(relay.port(), "GET", "/download/" + canary);
  EXPECT_EQ(200, fetched.status);
  EXPECT_EQ("canary", fetched.body);
  EXPECT_TRUE(fs::is_symlink(relay.storage() / "planted-link"));
  EXPECT_EQ(kSecret, ReadFileOrMissing(relay.dir() / "secret"));
}

TEST(ServerHostileRequest, NoLogLineCarriesStoredBytes) {
  // Bodies up to 64 KiB are accepted, but the disk holds only files up to 32 KB.
  RelayOptions options;
  options.max_file_size = 64 * 1024;
  options.process.file_size_limit = 32 * 1000;
  Relay relay(options);
  ASSERT_TRUE(relay.ready());

  auto body = [](std::string_view marker, size_t size) {
    return Repeat("MARKER-" + std::string(marker) + "-9e4c ", size).substr(0, size);
  };
  const std::string stored = body("stored", 1000);
  const std::string chunked = body("chunked", 3000);
  const std::string too_large = body("too-large", 100 * 1024);
  const std::string no_room = body("no-room", 48 * 1024);

  HttpReply first = Exchange(relay.port(), "POST", "/upload", stored);
  ASSERT_EQ(200, first.status);
  RawConnection connection(relay.port());
  connection.Send(BuildRequest("POST", "/upload", "", {"Transfer-Encoding: chunked"}, false));
  connection.Send(ChunkedBody({chunked}));
  HttpReply second = connection.ReadReply();
  ASSERT_EQ(200, second.status);
  EXPECT_EQ(413, Exchange(relay.port(), "POST", "/upload", too_large).status);
  EXPECT_EQ(500, Exchange(relay.port(), "POST", "/upload", no_room).status);
  EXPECT_EQ(stored, Exchange(relay.port(), "GET", "/download/" + first.body).body);
  EXPECT_EQ(200, Exchange(relay.port(), "HEAD", "/download/" + second.body).status);
  EXPECT_EQ(404, Exchange(relay.port(), "GET", "/download/" + first.body).status);

  const std::string log = relay.Stop(SIGTERM).err;
  EXPECT_THAT(log, ::testing::HasSubstr("Stored new item: " + first.body));
  EXPECT_THAT(log, ::testing::HasSubstr("Upload rejected: too large"));
  EXPECT_THAT(log, ::testing::HasSubstr("Disk write error: "));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("MARKER")));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("9e4c")));
}

}  // namespace
}  // namespace tavrin::testing
