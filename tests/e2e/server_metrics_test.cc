// The operator's listener of a running relay: /metrics counts exactly what was done and
// never shows an ID or an address, /readyz follows the store, and the relay speaks the
// service manager's notify protocol.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "common/unique_fd.h"
#include "support/eventually.h"
#include "support/item_ids.h"
#include "support/raw_http.h"
#include "support/redis_server.h"
#include "support/relay.h"
#include "support/small_file_system.h"

namespace tavrin::testing {
namespace {

namespace fs = std::filesystem;

// A relay with its operator's listener on a free loopback port.
struct Watched {
  explicit Watched(RelayOptions options) : metrics_port(FreePort()) {
    std::string member = "\"metrics_listen\":\"127.0.0.1:" + std::to_string(metrics_port) + "\"";
    options.extra_config += (options.extra_config.empty() ? "" : ",") + member;
    relay = std::make_unique<Relay>(std::move(options));
    EXPECT_TRUE(relay->ready());
    EXPECT_TRUE(Eventually([&] { return RawConnection(metrics_port).connected(); }));
  }
  HttpReply Get(std::string_view path) const { return Exchange(metrics_port, "GET", path); }
  // Every sample of a scrape by its name and labels ("x_total{reason=\"a\"}").
  std::map<std::string, std::string> Scrape() const {
    std::map<std::string, std::string> samples;
    std::istringstream lines(Get("/metrics").body);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '#') continue;
      size_t space = line.rfind(' ');
      samples[line.substr(0, space)] = line.substr(space + 1);
    }
    return samples;
  }
  uint16_t metrics_port;
  std::unique_ptr<Relay> relay;
};

HttpReply Upload(uint16_t port, std::string_view body) {
  return Exchange(port, "POST", "/upload", body);
}

void Age(const fs::path& file) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(48));
}

TEST(ServerMetricsTest, EveryCounterMovesByExactlyWhatWasDone) {
  RelayOptions options;
  options.max_file_size = 1000;
  // The header time limit is short so that one refusal for it comes quickly, but long
  // enough that the four connections held idle below still count when the fifth arrives
  // on a busy machine.
  options.extra_config =
      "\"max_items\":2,\"header_timeout\":\"3s\",\"max_connections\":4,\"upload_rate\":1,"
      "\"upload_burst\":5";
  Watched w(std::move(options));
  Relay& relay = *w.relay;
  // An expired item for the start-up sweep: the figures begin with the restart.
  const std::string swept = ChosenItemId(7);
  fs::path swept_file = relay.storage() / swept;
  { std::ofstream(swept_file) << "old"; }
  Age(swept_file);
  relay.Restart();
  ASSERT_TRUE(relay.process().WaitForOutput("Expired and removed: " + swept,
                                            std::chrono::seconds(10), true));
  ASSERT_TRUE(Eventually([&] { return RawConnection(w.metrics_port).connected(); }));

  const std::string a(100, 'a'), b(300, 'b');
  HttpReply stored_a = Upload(relay.port(), a), stored_b = Upload(relay.port(), b);
  ASSERT_EQ(200, stored_a.status);
  ASSERT_EQ(200, stored_b.status);
  EXPECT_EQ(507, Upload(relay.port(), "c").status);  // store_full: max_items
  EXPECT_EQ(200, Exchange(relay.port(), "GET", "/download/" + stored_a.body).status);
  EXPECT_EQ(404, Exchange(relay.port(), "GET", "/download/" + stored_a.body).status);
  EXPECT_EQ(413, Upload(relay.port(), std::string(2000, 'x')).status);  // too_large
  {
    RawConnection garbled(relay.port());
    garbled.Send("GARBAGE\r\n\r\n");
    EXPECT_EQ(400, garbled.ReadReply().status);  // bad_request
  }
  {
    RawConnection huge(relay.port());
    huge.Send("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1100 * 1024, 'h') + "\r\n\r\n");
    EXPECT_EQ(431, huge.ReadReply().status);  // head_too_large
  }
  {
    RawConnection slow(relay.port());
    slow.Send("GET / HTTP/1.1\r\n");
    EXPECT_TRUE(slow.ReadUntilClosed());  // timeout: header_timeout
  }
  // Connections refused above may not be closed yet on the relay's side; the cap counts them.
  ASSERT_TRUE(Eventually([&] { return w.Scrape()["tavrin_open_connections"] == "0"; }));
  {
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<RawConnection>(relay.port()));
    ASSERT_TRUE(Eventually([&] { return w.Scrape()["tavrin_open_connections"] == "4"; }));
    RawConnection turned_away(relay.port());
    EXPECT_EQ(503, turned_away.ReadReply().status);  // too_many_connections
  }
  ASSERT_TRUE(Eventually([&] { return w.Scrape()["tavrin_open_connections"] == "0"; }));
  std::map<std::string, std::string> before_expiry = w.Scrape();
  Age(relay.storage() / stored_b.body);
  EXPECT_EQ(404, Exchange(relay.port(), "GET", "/download/" + stored_b.body).status);
  // The relay keeps the directory it opened; once that is deleted, uploads are store errors.
  fs::remove_all(relay.storage());
  EXPECT_EQ(500, Upload(relay.port(), "d").status);  // store_error
  EXPECT_EQ(429, Upload(relay.port(), "e").status);  // rate_limited: the sixth upload

  // The client has its reply before the relay has closed its side of the connection.
  std::map<std::string, std::string> m;
  ASSERT_TRUE(Eventually([&] {
    m = w.Scrape();
    return m["tavrin_open_connections"] == "0";
  }));
  const std::map<std::string, std::string> expected = {
      {"tavrin_uploads_total", "2"},
      {"tavrin_downloads_total", "1"},
      {"tavrin_items_expired_total{by=\"sweep\"}", "1"},
      {"tavrin_items_expired_total{by=\"download\"}", "1"},
      {"tavrin_item_received_bytes_total", "400"},
      {"tavrin_item_sent_bytes_total", "100"},
      {"tavrin_refusals_total{reason=\"too_large\"}", "1"},
      {"tavrin_refusals_total{reason=\"rate_limited\"}", "1"},
      {"tavrin_refusals_total{reason=\"bad_request\"}", "1"},
      {"tavrin_refusals_total{reason=\"head_too_large\"}", "1"},
      {"tavrin_refusals_total{reason=\"timeout\"}", "1"},
      {"tavrin_refusals_total{reason=\"too_many_connections\"}", "1"},
      {"tavrin_refusals_total{reason=\"store_full\"}", "1"},
      {"tavrin_refusals_total{reason=\"store_unavailable\"}", "0"},
      {"tavrin_refusals_total{reason=\"store_error\"}", "1"},
      {"tavrin_open_connections", "0"},
      {"tavrin_stored_items", "0"},
      {"tavrin_stored_bytes", "0"},
      {"tavrin_store_operation_duration_seconds_count{operation=\"take\"}", "3"},
      {"tavrin_store_operation_duration_seconds_count{operation=\"sweep\"}", "1"},
      {"tavrin_request_duration_seconds_count{route=\"download\"}", "3"},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(value, m[name]) << name;
  EXPECT_EQ("1", before_expiry["tavrin_stored_items"]);
  EXPECT_EQ("300", before_expiry["tavrin_stored_bytes"]);
  const std::string text = w.Get("/metrics").body;
  for (const std::string& secret :
       {stored_a.body, stored_b.body, swept, std::string("127.0.0.1")}) {
    EXPECT_EQ(std::string::npos, text.find(secret)) << secret;
  }
}

TEST(ServerMetricsTest, ReadinessFollowsTheStorageDirectoryItOpened) {
  Watched w({});
  Relay& relay = *w.relay;
  EXPECT_EQ(200, w.Get("/readyz").status);
  // The relay keeps the directory it opened, so a rename leaves it ready; a deleted one
  // cannot take an upload any more.
  fs::rename(relay.storage(), relay.dir() / "away");
  EXPECT_EQ(200, w.Get("/readyz").status);
  fs::remove_all(relay.dir() / "away");
  HttpReply gone = w.Get("/readyz");
  EXPECT_EQ(503, gone.status);
  // The reason's last words are the kernel's (a deleted directory refuses new files).
  EXPECT_EQ(
      0u, gone.body.rfind("storage directory not writable: " + relay.storage().string() + ": ", 0))
      << gone.body;
}

// The store keeps the directory it opened; readiness follows what that directory can do
// now, without a restart: a file system made read-only and then writable again, and one
// filled past the reserve (the smaller of 25% and 2 MiB) by someone else and then emptied.
TEST(ServerMetricsTest, ReadinessComesBackWhenTheStorageDirectoryRecovers) {
  SmallFileSystem small(1024);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  RelayOptions options;
  options.extra_config = "\"storage_path\":\"" + small.path().string() +
                         "\",\"min_free_bytes\":2097152,\"min_free_percent\":25,"
                         "\"min_free_inodes\":10,\"upload_rate\":0";
  Watched w(std::move(options));
  ASSERT_EQ(200, w.Get("/readyz").status);

  ASSERT_TRUE(small.SetReadOnly(true));
  HttpReply read_only = w.Get("/readyz");
  EXPECT_EQ(503, read_only.status);
  EXPECT_EQ(0u, read_only.body.rfind("storage directory not writable: ", 0)) << read_only.body;
  ASSERT_TRUE(small.SetReadOnly(false));
  EXPECT_EQ(200, w.Get("/readyz").status);
  EXPECT_EQ(200, Upload(w.relay->port(), "after").status);

  const fs::path filler = small.path() / "filler";
  {
    std::ofstream out(filler, std::ios::binary);
    out << std::string(7 << 20, 'f');
  }
  HttpReply full = w.Get("/readyz");
  EXPECT_EQ(503, full.status);
  EXPECT_EQ(0u, full.body.rfind("storage ", 0)) << full.body;
  fs::remove(filler);
  EXPECT_EQ(200, w.Get("/readyz").status);
}

TEST(ServerMetricsTest, ReadinessFollowsTheStorageDirectoryAndTheStop) {
  Watched w({});
  Relay& relay = *w.relay;
  EXPECT_EQ("ok\n", w.Get("/healthz").body);
  HttpReply ready = w.Get("/readyz");
  EXPECT_EQ(200, ready.status);
  EXPECT_EQ("ready\n", ready.body);
  EXPECT_EQ(404, w.Get("/upload").status);  // the relay's routes are not served here

  // A request in flight holds the stop open; readiness says so meanwhile.
  RawConnection in_flight(relay.port());
  in_flight.Send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nab");
  ASSERT_TRUE(relay.WaitForOpenFiles(1));
  relay.process().Signal(SIGTERM);
  ASSERT_TRUE(Eventually([&] { return w.Get("/readyz").body == "stopping\n"; }));
  EXPECT_EQ(503, w.Get("/readyz").status);
  in_flight.Send("cd");
  EXPECT_EQ(200, in_flight.ReadReply().status);
  EXPECT_EQ(0, relay.process().Wait().status);
}

TEST(ServerMetricsTest, ReadinessFollowsRedis) {
  RedisServer redis;
  ASSERT_TRUE(redis.ready());
  RelayOptions options;
  options.redis_url = redis.url();
  Watched w(std::move(options));
  ASSERT_TRUE(Eventually([&] { return w.Get("/readyz").status == 200; }));
  redis.Kill();
  ASSERT_TRUE(Eventually([&] { return w.Get("/readyz").status == 503; }));
  EXPECT_EQ(503, Upload(w.relay->port(), "x").status);  // store_unavailable
  EXPECT_EQ("1", w.Scrape()["tavrin_refusals_total{reason=\"store_unavailable\"}"]);
  ASSERT_TRUE(redis.Start());
  EXPECT_TRUE(Eventually([&] { return w.Get("/readyz").status == 200; }));
  // Redis counts nothing of one prefix cheaply: those figures are left out.
  EXPECT_EQ(0u, w.Scrape().count("tavrin_stored_items"));
}

// A datagram socket where a service manager's would be, read with a time limit.
class NotifySocket {
 public:
  explicit NotifySocket(std::string path) : path_(std::move(path)) {
    fd_ = UniqueFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::strncpy(at.sun_path, path_.c_str(), sizeof at.sun_path - 1);
    EXPECT_EQ(0, ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&at), sizeof at));
    timeval limit{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  const std::string& path() const { return path_; }
  std::string Next() {
    char datagram[256];
    ssize_t n = ::recv(fd_.get(), datagram, sizeof datagram, 0);
    return n < 0 ? "(nothing within 10 s)" : std::string(datagram, n);
  }

 private:
  std::string path_;
  UniqueFd fd_;
};

TEST(ServerNotifyTest, ReadyAfterListeningWatchdogWhileServingStoppingAtTheStop) {
  TempDir dir;
  NotifySocket manager((dir / "notify").string());
  RelayOptions options;
  options.process.env = {{"NOTIFY_SOCKET", manager.path()}, {"WATCHDOG_USEC", "200000"}};
  Relay relay(std::move(options));
  ASSERT_TRUE(relay.ready());
  EXPECT_EQ("READY=1", manager.Next());
  EXPECT_EQ("WATCHDOG=1", manager.Next());
  EXPECT_EQ("WATCHDOG=1", manager.Next());  // again, a tenth of a second later
  relay.process().Signal(SIGTERM);
  std::string after_stop;
  do after_stop = manager.Next();
  while (after_stop == "WATCHDOG=1");
  EXPECT_EQ("STOPPING=1", after_stop);
  EXPECT_EQ(0, relay.process().Wait().status);
}

TEST(ServerLogFormatTest, JsonWritesOneObjectPerLine) {
  RelayOptions options;
  options.extra_config = "\"log_format\":\"json\"";
  Relay relay(std::move(options));
  ASSERT_TRUE(relay.ready());
  HttpReply stored = Upload(relay.port(), "hello");
  ASSERT_EQ(200, stored.status);
  const std::string line_end = "\"msg\":\"Stored new item: " + stored.body + " (5 bytes)\"}\n";
  ASSERT_TRUE(relay.process().WaitForOutput(line_end, std::chrono::seconds(10), true));
  std::istringstream lines(relay.process().ErrSoFar());
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(line.starts_with("{\"time\":\"") && line.ends_with("}")) << line;
    EXPECT_NE(std::string::npos, line.find("\"level\":\"info\",\"msg\":")) << line;
  }
}

}  // namespace
}  // namespace tavrin::testing
