// `tavrin server` from its configuration file to the listening socket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include "support/raw_http.h"
#include "support/relay.h"
#include "support/reply_checks.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace tavrin::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the tavrin binary on configuration files written for the purpose and checks what it prints,
// logs and serves. A ConfigDir fills in a free port, writes the file and launches the server in
// its own directory, so relative storage paths land there and can be listed afterwards. Run suits
// configurations that end the process and gives its exit status and both outputs; Start suits
// those that keep it serving, after which the test sends requests to the same port.
constexpr std::chrono::seconds kWait(20);

// A configuration file in a fresh directory, with "$PORT" in its text standing for a
// free loopback port.
struct ConfigDir {
  // Only the marker is replaced, so quoting is up to the caller: {"port":$PORT} becomes a number
  // and {"port":"$PORT"} a string. The search restarts at the front each time and ends because
  // digits never form the marker again.
  explicit ConfigDir(std::string text) : port(FreePort()) {
    for (size_t at; (at = text.find("$PORT")) != std::string::npos;) {
      text.replace(at, 5, std::to_string(port));
    }
    config = dir.Write("tavrin.json", text).string();
  }

  // Starts the server in the directory and waits until its port takes connections (the
  // banner comes just before). The server is killed when the result goes away.
  std::unique_ptr<Subprocess> Start() const {
    ProcessOptions options;
    options.cwd = dir.path().string();
    auto server = std::make_unique<Subprocess>(
        std::vector<std::string>{TavrinBinary(), "server", "-config", config}, options);
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and so does not
    // compile in a function that returns one.
    EXPECT_TRUE(server->WaitForOutput("listening on", kWait));
    for (auto deadline = std::chrono::steady_clock::now() + kWait;
         std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
      if (RawConnection(port).connected()) break;
    }
    return server;
  }
  // Returns only what a finished process leaves behind, so it fits configurations that make the
  // server exit by itself.
  ProcessExit Run() const {
    ProcessOptions options;
    options.cwd = dir.path().string();
    return RunTavrin({"server", "-config", config}, options);
  }

  TempDir dir;
  uint16_t port;
  std::string config;
};

// Whether every line of a log starts with the "YYYY/MM/DD hh:mm:ss " prefix.
bool AllLinesDated(const std::string& log) {
  // An empty log passes, so callers also look for the message they expect.
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) return false;  // every entry ends its line
    std::string line = log.substr(start, end - start);
    if (line.size() < 20) return false;
    for (size_t i = 0; i < 20; ++i) {
      // The literal is a pattern: '0' stands for a digit and other characters for themselves, so
      // position 4 must be '/'. Only the shape is checked; a month of 99 would pass.
      char expected = "0000/00/00 00:00:00 "[i];
      bool digit = line[i] >= '0' && line[i] <= '9';
      if (expected == '0' ? !digit : line[i] != expected) return false;
    }
    start = end + 1;
  }
  return true;
}

struct Refusal {
  std::string text;
  std::string problem;
};

TEST(ServerStartupTest, ConfigurationsItCannotHonourEndTheRunBeforeListening) {
  // The last number, 9223372036854775808, is one more than a signed 64-bit integer can hold. The
  // empty text still produces a file, so it tests an empty configuration and not an absent one.
  const Refusal cases[] = {
      {"", "not valid JSON: "},
      {"{\"port\":\"$PORT\",", "not valid JSON: "},
      {"[\"$PORT\"]", "not a JSON object"},
      {"{\"port\":$PORT}", "\"port\" must be a string"},
      {"{\"port\":\"\"}", "\"port\" must not be empty"},
      {"{\"port\":\"$PORT\",\"storage_path\":\"\"}", "\"storage_path\" must not be empty"},
      {"{\"port\":\"$PORT\",\"storage_path\":\"items\",\"retention\":\"forever\"}",
       "\"retention\" is not a valid duration: invalid duration \"forever\""},
      {"{\"port\":\"$PORT\",\"retention\":\"\"}",
       "\"retention\" is not a valid duration: invalid duration \"\""},
      {"{\"port\":\"$PORT\",\"retention\":\"0\"}",
       "\"retention\" must be longer than zero, not \"0\""},
      {"{\"port\":\"$PORT\",\"max_file_size\":\"10\"}",
       "\"max_file_size\" must be an integer within the signed 64-bit range"},
      {"{\"port\":\"$PORT\",\"max_file_size\":1.5}",
       "\"max_file_size\" must be an integer within the signed 64-bit range"},
      {"{\"port\":\"$PORT\",\"max_file_size\":9223372036854775808}",
       "\"max_file_size\" must be an integer within the signed 64-bit range"},
  };
  for (const Refusal& c : cases) {
    ConfigDir dir(c.text);
    ProcessExit exit = dir.Run();
    EXPECT_EQ(1, exit.status) << c.text;
    EXPECT_EQ("", exit.out) << c.text << ": no banner";
    // The leading space is the one that ends the date prefix. The problem need only begin the
    // reason: the JSON cases stop at the colon, before the parser's details.
    EXPECT_THAT(exit.err, HasSubstr(" Config file " + dir.config + ": " + c.problem)) << c.text;
    EXPECT_TRUE(AllLinesDated(exit.err)) << exit.err;
    // One newline, with every line dated, means the log holds a single entry.
    EXPECT_EQ(1, std::count(exit.err.begin(), exit.err.end(), '\n')) << exit.err;
    // The whole listing must match, so an "items" directory made before "retention" was checked
    // would fail here.
    EXPECT_THAT(ListDir(dir.dir.path()), ElementsAre("tavrin.json")) << "no storage created";
  }
}

TEST(ServerStartupTest, KeysLeftOutTakeTheirDefaults) {
  ConfigDir dir("{\"port\":\"$PORT\"}");
  auto server = dir.Start();
  const std::string banner = "Tavrin Daemon listening on :" + std::to_string(dir.port) +
                             " (Storage: ./uploads, MaxSize: 18643468 bytes)\n";
  // Start waited only for "listening on", so the rest of the line may still be on its way. Once it
  // is complete, the equality below shows that nothing else was printed.
  ASSERT_TRUE(server->WaitForOutput(banner, kWait));
  EXPECT_EQ(banner, server->OutSoFar());
  HttpReply upload = Exchange(dir.port, "POST", "/upload", std::string(1 << 20, 'd'));
  ASSERT_EQ(200, upload.status);
  // The reply body is the item's id, which is also its file name in the storage directory.
  EXPECT_THAT(ListDir(dir.dir / "uploads"), ElementsAre(upload.body));
  EXPECT_THAT(server->ErrSoFar(), Not(HasSubstr("Config file"))) << "the file was read";
}

TEST(ServerStartupTest, NamesMatchIgnoringCaseAndTheLastRepeatWins) {
  // The later size, 4, replaces 1, so 5 bytes get 413 while 4, exactly the limit, are stored. The
  // "port" inside "other" is a number, which would be refused at the top level; nested keys are
  // not settings.
  ConfigDir dir(
      "{\"PORT\":\"$PORT\",\"Storage_Path\":\"items\",\"max_file_size\":1,"
      "\"MAX_FILE_SIZE\":4,\"other\":{\"port\":1}}");
  auto server = dir.Start();
  ASSERT_TRUE(server->WaitForOutput("Tavrin Daemon listening on :" + std::to_string(dir.port) +
                                        " (Storage: items, MaxSize: 4 bytes)\n",
                                    kWait));
  EXPECT_EQ(413, Exchange(dir.port, "POST", "/upload", "12345").status);
  HttpReply upload = Exchange(dir.port, "POST", "/upload", "1234");
  ASSERT_EQ(200, upload.status);
  EXPECT_EQ("1234", ReadFileOrMissing(dir.dir / "items" / upload.body));
}

TEST(ServerStartupTest, ListenFailuresComeAfterTheBannerAndEndTheRun) {
  // Lives until the end of the test, so its port stays taken while the first case tries to bind
  // it.
  Relay first;
  ASSERT_TRUE(first.ready());
  struct Case {
    std::string port;
    std::string failure;
  };
  const Case cases[] = {
      {std::to_string(first.port()),
       "listen tcp :" + std::to_string(first.port()) + ": bind: address already in use"},
      {"no-such-service", "listen tcp :no-such-service: unknown port"},
      {"99999", "listen tcp :99999: invalid port"},
  };
  for (const Case& c : cases) {
    ConfigDir dir("{\"port\":\"" + c.port + "\",\"storage_path\":\"s\"}");
    ProcessExit exit = dir.Run();
    EXPECT_EQ(1, exit.status) << c.port;
    EXPECT_EQ("Tavrin Daemon listening on :" + c.port + " (Storage: s, MaxSize: 18643468 bytes)\n",
              exit.out);
    EXPECT_THAT(exit.err, HasSubstr(" " + c.failure + "\n")) << c.port;
    EXPECT_TRUE(AllLinesDated(exit.err)) << exit.err;
  }
  EXPECT_EQ(404, Exchange(first.port(), "GET", "/").status) << "the first server is unharmed";
}

// The wrong path does not stop the server from starting. It shows at the upload, where the client
// gets a general 500 and the system's reason goes to the log.
TEST(ServerStartupTest, StoragePathNamingAFileFailsEveryUpload) {
  ConfigDir dir("{\"port\":\"$PORT\",\"storage_path\":\"plain\"}");
  auto plain = dir.dir.Write("plain", "not a directory");
  auto server = dir.Start();
  HttpReply reply = Exchange(dir.port, "POST", "/upload", "body");
  EXPECT_TRUE(IsTextReply(reply, "HTTP/1.1 500 Internal Server Error", "Storage error\n"));
  EXPECT_TRUE(server->WaitForOutput("Disk write error: open plain/", kWait, true));
  EXPECT_THAT(server->ErrSoFar(), HasSubstr(": not a directory\n"));
  EXPECT_EQ("not a directory", ReadFileOrMissing(plain));
}

}  // namespace
}  // namespace tavrin::testing
