/*
 * Checks loopback recognition and proxy choice against variables held in a map, so results do not
 * depend on the environment the tests run in. FakeEnv turns the map into the lookup that
 * ChooseProxy calls.
 */
#include "client/proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tavrin::client {
namespace {

EnvLookup FakeEnv(std::map<std::string, std::string> vars) {
  // The lookup owns the map, so the pointers it returns last only as long as it does. A missing
  // name gives nullptr and an empty value a pointer to "", which keeps the two cases apart.
  return [vars = std::move(vars)](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(IsLoopbackHostTest, RecognisesTheLocalMachineOnly) {
  for (std::string_view host : {"localhost", "LocalHost", "127.0.0.1", "127.255.0.9", "[::1]",
                                "::1", "[::ffff:127.0.0.1]", "[0:0:0:0:0:0:0:1]"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  for (std::string_view host : {"example.com", "localhost.example.com", "128.0.0.1", "10.0.0.1",
                                "[::2]", "[::ffff:10.0.0.1]", "", "[]", "0.0.0.0"}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

TEST(ChooseProxyTest, PicksTheVariableOfTheSchemeUpperCaseFirst) {
  const struct {
    std::map<std::string, std::string> env;
    std::string_view scheme;
    std::string_view proxy;
  } cases[] = {
      {{{"HTTP_PROXY", "http://up:1"}, {"http_proxy", "http://low:1"}}, "http", "http://up:1"},
      {{{"http_proxy", "http://low:1"}}, "http", "http://low:1"},
      {{{"HTTP_PROXY", ""}, {"http_proxy", "http://low:1"}}, "http", "http://low:1"},
      {{{"HTTP_PROXY", "http://up:1"}}, "https", ""},
      {{{"HTTPS_PROXY", "http://s:1"}, {"https_proxy", "http://t:1"}}, "https", "http://s:1"},
      {{{"https_proxy", "http://t:1"}}, "https", "http://t:1"},
      {{{"HTTPS_PROXY", "http://s:1"}}, "http", ""},
      {{{"ALL_PROXY", "http://all:1"}}, "http", ""},
      {{}, "http", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.proxy, ChooseProxy(c.scheme, "example.com", FakeEnv(c.env)).proxy)
        << c.scheme << " " << ::testing::PrintToString(c.env);
  }
}

TEST(ChooseProxyTest, NeverProxiesTheLocalMachine) {
  // Both schemes have a proxy here, so an empty result can only come from the loopback check; the
  // last expectation shows that the same variables do proxy another host.
  EnvLookup env = FakeEnv({{"HTTP_PROXY", "http://proxy:3128"},
                           {"HTTPS_PROXY", "http://proxy:3128"},
                           {"NO_PROXY", ""}});
  for (std::string_view host : {"localhost", "127.0.0.1", "[::1]"}) {
    EXPECT_EQ("", ChooseProxy("http", host, env).proxy) << host;
    EXPECT_EQ("", ChooseProxy("https", host, env).proxy) << host;
  }
  EXPECT_EQ("http://proxy:3128", ChooseProxy("http", "relay.example", env).proxy);
}

TEST(ChooseProxyTest, PassesTheExemptionListOnUpperCaseFirst) {
  // The list comes back whole although it names the host itself: ChooseProxy does no matching.
  // HTTP_PROXY must be set, or the list would stay empty.
  EXPECT_EQ(
      ".corp,relay",
      ChooseProxy(
          "http", "relay",
          FakeEnv({{"HTTP_PROXY", "p:1"}, {"NO_PROXY", ".corp,relay"}, {"no_proxy", "other"}}))
          .no_proxy);
  EXPECT_EQ("other",
            ChooseProxy("http", "relay", FakeEnv({{"HTTP_PROXY", "p:1"}, {"no_proxy", "other"}}))
                .no_proxy);
}

}  // namespace
}  // namespace tavrin::client
