// The key never shows anywhere but where it is meant to: the "KEY:" line and the
// ready-to-paste `get` line of a successful send. Not in any output of `get`, not on any
// failure, not on standard error, and not in what the relay logs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/drop_client.h"
#include "support/relay.h"
#include "support/temp_dir.h"

namespace tavrin::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The lines of text that contain needle.
std::vector<std::string> LinesWith(const std::string& text, const std::string& needle) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.find(needle) != std::string::npos) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

TEST(KeyExposure, TheKeyAppearsOnlyOnTheLinesMeantToShowIt) {
  Relay relay;
  ASSERT_TRUE(relay.ready());
  TempDir sender, receiver;
  ProcessOptions in_receiver;
  in_receiver.cwd = receiver.path().string();
  const std::string file = sender.Write("plans.txt", "the plans").string();

  ProcessExit sent = RunSend(relay.url(), file, {});
  ASSERT_EQ(0, sent.status) << sent.out;
  const std::string id = LineAfter(sent.out, "ID:  ");
  const std::string key = LineAfter(sent.out, "KEY: ");
  ASSERT_EQ(44u, key.size());
  EXPECT_EQ((std::vector<std::string>{"KEY: " + key, "tavrin get -id " + id + " -key " + key}),
            LinesWith(sent.out, key));
  EXPECT_THAT(sent.err, Not(HasSubstr(key)));

  // A wrong key fails to open the item and uses it up; key text without its "=" and then
  // the right key find nothing. Each run was handed a key, and none may echo it.
  std::string wrong_key = key;
  wrong_key[0] = wrong_key[0] == 'A' ? 'B' : 'A';
  const std::vector<std::string> keys_given = {wrong_key, key.substr(0, 43), key};
  for (const std::string& given : keys_given) {
    ProcessExit got = RunGet(relay.url(), id, given, in_receiver);
    EXPECT_EQ(1, got.status) << got.out;
    EXPECT_THAT(got.out + got.err, Not(HasSubstr(given)));
  }
  EXPECT_EQ(std::vector<std::string>{}, ListDir(receiver.path()));

  ProcessExit again = RunSend(relay.url(), file, {});
  ASSERT_EQ(0, again.status);
  const std::string second_key = LineAfter(again.out, "KEY: ");
  ProcessExit got = RunGet(relay.url(), LineAfter(again.out, "ID:  "), second_key, in_receiver);
  ASSERT_EQ(0, got.status) << got.out;
  EXPECT_THAT(got.out + got.err, Not(HasSubstr(second_key)));
  EXPECT_EQ("the plans", ReadFileOrMissing(receiver / "downloaded_plans.txt"));

  const std::string log = relay.Stop(SIGTERM).err;
  for (const std::string& k : {key, second_key}) {
    EXPECT_THAT(log, Not(HasSubstr(k)));
    EXPECT_THAT(log, Not(HasSubstr(k.substr(0, 20))));
  }
}

}  // namespace
}  // namespace tavrin::testing
