// `Get` in-process against a relay that stops moving bytes inside the body, with the stall
// limit shortened from its 60 seconds: the run ends in a connection error naming the stall,
// shows no key and leaves no file. The rules themselves are tested without a clock
// (transfer_rules_test.cc); this checks only that a run keeps them.
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "client/client.h"
#include "support/fake_relay.h"
#include "support/temp_dir.h"

namespace tavrin::client {
namespace {

using testing::FakeRelay;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempDir;

// What `work` wrote to standard output, which goes to a file while it runs.
std::string CaptureStdout(const TempDir& dir, const std::function<void()>& work) {
  const std::string path = (dir / "stdout").string();
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  dup2(file, STDOUT_FILENO);
  close(file);
  work();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string out = testing::ReadFileOrMissing(path);
  std::remove(path.c_str());
  return out;
}

HttpOptions ShortStall() {
  HttpOptions options;
  options.env = [](const char*) -> const char* { return nullptr; };
  options.stall_limit = std::chrono::milliseconds(1000);
  return options;
}

TEST(StallTest, ARelayThatGoesSilentEndsTheRun) {
  FakeRelay relay("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\nAAAA");
  relay.HoldOpen(std::chrono::seconds(30));
  TempDir dir;
  const std::string key(43, 'k');
  const std::string id = "5f0c8a52-3d1e-4b7a-9c61-0e2f4d6b8a13";
  int status = -1;
  std::string out = CaptureStdout(dir, [&] {
    status = Get(relay.url(), id, key + "=",
                 GetOptions{.out = (dir / "saved").string(), .http = ShortStall()});
  });
  EXPECT_EQ(1, status);
  EXPECT_THAT(out, HasSubstr("Connection error: "));
  EXPECT_THAT(out, HasSubstr("\": transfer stalled: no data moved for 1s\n"));
  EXPECT_THAT(out, Not(HasSubstr(key)));
  EXPECT_TRUE(testing::ListDir(dir.path()).empty());
}

}  // namespace
}  // namespace tavrin::client
