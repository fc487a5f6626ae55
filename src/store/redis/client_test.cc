#include "store/redis/client.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "store/redis/command.h"
#include "support/eventually.h"
#include "support/raw_http.h"
#include "support/redis_server.h"

namespace tavrin::store::redis {
namespace {

namespace asio = boost::asio;
using testing::Eventually;
using testing::RedisServer;

RedisAddress AddressOf(const std::string& url) { return ParseRedisUrl(url).value(); }

ClientOptions QuickOptions() {
  ClientOptions options;
  options.connections = 2;
  options.call_timeout = std::chrono::milliseconds(500);
  options.first_backoff = std::chrono::milliseconds(20);
  options.longest_backoff = std::chrono::milliseconds(200);
  return options;
}

// Runs one call from a coroutine on an io_context of the test's own, as a serving thread
// of the relay would.
Result<Reply> CallOnce(Client& client, std::initializer_list<std::string_view> args) {
  asio::io_context io;
  std::optional<Result<Reply>> outcome;
  std::string command = FormatCommand(args);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> { outcome.emplace(co_await client.Call(std::move(command))); },
      asio::detached);
  io.run();
  return std::move(*outcome);
}

bool Answers(Client& client) {
  Result<Reply> pong = CallOnce(client, {"PING"});
  return pong.ok() && pong->text == "PONG";
}

TEST(RedisClientTest, CarriesEveryKindOfReplyBinarySafe) {
  RedisServer server;
  ASSERT_TRUE(server.ready());
  Client client(AddressOf(server.url()), QuickOptions());
  ASSERT_TRUE(Eventually([&] { return Answers(client); }));

  const std::string value("a\0b\r\n*3\r\n", 9);
  EXPECT_EQ("OK", CallOnce(client, {"SET", "k", value})->text);
  Result<Reply> got = CallOnce(client, {"GET", "k"});
  EXPECT_EQ(Reply::Type::kString, got->type);
  EXPECT_EQ(value, got->text);
  EXPECT_EQ(Reply::Type::kNil, CallOnce(client, {"GET", "absent"})->type);
  EXPECT_EQ(9, CallOnce(client, {"STRLEN", "k"})->integer);
  Result<Reply> array = CallOnce(client, {"CONFIG", "GET", "maxmemory-policy"});
  ASSERT_EQ(Reply::Type::kArray, array->type);
  ASSERT_EQ(2u, array->elements.size());
  EXPECT_EQ("noeviction", array->elements[1].text);
  Result<Reply> error = CallOnce(client, {"INCR", "k"});
  EXPECT_TRUE(error->IsError("ERR") || error->IsError("WRONGTYPE")) << error->text;
}

TEST(RedisClientTest, PipelinesCallsFromManyThreadsInOrder) {
  RedisServer server;
  ASSERT_TRUE(server.ready());
  Client client(AddressOf(server.url()), QuickOptions());
  ASSERT_TRUE(Eventually([&] { return Answers(client); }));

  constexpr int kThreads = 4, kCallsEach = 200;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      asio::io_context io;
      for (int i = 0; i < kCallsEach; ++i) {
        asio::co_spawn(
            io,
            [&, t, i]() -> asio::awaitable<void> {
              std::string key = "k" + std::to_string(t) + "-" + std::to_string(i);
              std::string set_command = FormatCommand({"SET", key, key + "v"});
              Result<Reply> set = co_await client.Call(std::move(set_command));
              std::string get_command = FormatCommand({"GET", key});
              Result<Reply> got = co_await client.Call(std::move(get_command));
              if (!set.ok() || !got.ok() || got->text != key + "v") ++mismatches;
            },
            asio::detached);
      }
      io.run();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(0, mismatches.load());
  EXPECT_EQ(std::to_string(kThreads * kCallsEach) + "\n", server.Cli({"DBSIZE"}));
}

TEST(RedisClientTest, FailsFastWhileDownAndRecoversWhenTheServerReturns) {
  RedisServer server;
  ASSERT_TRUE(server.ready());
  server.Kill();
  Client client(AddressOf(server.url()), QuickOptions());

  auto started = std::chrono::steady_clock::now();
  Result<Reply> down = CallOnce(client, {"PING"});
  ASSERT_FALSE(down.ok());
  EXPECT_TRUE(down.error().starts_with("Redis unavailable")) << down.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

  ASSERT_TRUE(server.Start());
  EXPECT_TRUE(Eventually([&] { return Answers(client); }));
  server.Kill();
  EXPECT_TRUE(Eventually([&] { return !CallOnce(client, {"PING"}).ok(); }));
  ASSERT_TRUE(server.Start());
  EXPECT_TRUE(Eventually([&] { return Answers(client); }));
}

TEST(RedisClientTest, AServerThatStopsAnsweringFailsTheCallInTime) {
  RedisServer server;
  ASSERT_TRUE(server.ready());
  Client client(AddressOf(server.url()), QuickOptions());
  ASSERT_TRUE(Eventually([&] { return Answers(client); }));

  server.Pause();
  auto started = std::chrono::steady_clock::now();
  Result<Reply> late = CallOnce(client, {"PING"});
  auto waited = std::chrono::steady_clock::now() - started;
  server.Resume();
  EXPECT_FALSE(late.ok());
  EXPECT_LT(waited, std::chrono::milliseconds(2000));
  EXPECT_TRUE(Eventually([&] { return Answers(client); }));
}

TEST(RedisClientTest, AReplyOverTheCapBreaksOnlyThatConnection) {
  RedisServer server;
  ASSERT_TRUE(server.ready());
  ClientOptions options = QuickOptions();
  options.connections = 1;
  options.max_reply_bytes = 64 * 1024;
  Client client(AddressOf(server.url()), options);
  ASSERT_TRUE(Eventually([&] { return Answers(client); }));

  ASSERT_TRUE(CallOnce(client, {"SET", "big", std::string(200 * 1024, 'x')}).ok());
  EXPECT_FALSE(CallOnce(client, {"GET", "big"}).ok());
  EXPECT_TRUE(Eventually([&] { return Answers(client); }));
  EXPECT_EQ(200 * 1024, CallOnce(client, {"STRLEN", "big"})->integer);
}

struct SetUpCase {
  std::string name;
  std::vector<std::string> server_args;
  std::string url;  // "{port}" and "{socket}" stand for the test server's
  std::string db;   // where the URL leads
  bool answers;
};

std::string Filled(std::string text, std::string_view name, const std::string& value) {
  if (size_t at = text.find(name); at != std::string::npos) text.replace(at, name.size(), value);
  return text;
}

class RedisSetUpTest : public ::testing::TestWithParam<SetUpCase> {};

TEST_P(RedisSetUpTest, AuthenticatesSelectsAndRefusesWrongPasswords) {
  const SetUpCase& c = GetParam();
  RedisServer server(c.server_args);
  ASSERT_TRUE(server.ready());
  std::string url = Filled(Filled(c.url, "{port}", std::to_string(server.port())), "{socket}",
                           server.socket_path());
  Result<RedisAddress> address = ParseRedisUrl(url);
  ASSERT_TRUE(address.ok()) << address.error();
  Client client(*address, QuickOptions());
  if (!c.answers) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(CallOnce(client, {"PING"}).ok());
    return;
  }
  ASSERT_TRUE(Eventually([&] { return Answers(client); }));
  ASSERT_TRUE(CallOnce(client, {"SET", "where", "here"}).ok());
  std::vector<std::string> auth;
  if (!c.server_args.empty()) auth = {"--user", "relay", "--pass", "s3cret", "--no-auth-warning"};
  auth.insert(auth.end(), {"-n", c.db, "GET", "where"});
  EXPECT_EQ("here\n", server.Cli(auth));
}

const std::vector<std::string> kRelayUser = {"--user", "relay", "on", ">s3cret", "~*", "+@all"};

INSTANTIATE_TEST_SUITE_P(
    Cases, RedisSetUpTest,
    ::testing::Values(SetUpCase{"NoPassword", {}, "redis://127.0.0.1:{port}/3", "3", true},
                      SetUpCase{"UnixSocket", {}, "unix://{socket}", "0", true},
                      SetUpCase{"UserAndPassword", kRelayUser,
                                "redis://relay:s3cret@127.0.0.1:{port}/3", "3", true},
                      SetUpCase{"UnixSocketWithUserPasswordAndDb", kRelayUser,
                                "unix://relay:s3cret@{socket}?db=3", "3", true},
                      SetUpCase{"WrongPassword", kRelayUser,
                                "redis://relay:wrong@127.0.0.1:{port}/3", "3", false},
                      SetUpCase{"WrongPasswordOnTheSocket", kRelayUser,
                                "unix://relay:wrong@{socket}", "0", false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavrin::store::redis
