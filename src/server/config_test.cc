/*
 * Pins down how configuration text becomes a Config: the defaults, the overlay of keys on them,
 * the wording of refusals, the loading from a file, and the two limits derived from fields. The
 * parsing tests are largely tables pairing JSON text with expected fields or a message; a loop
 * hands each text to ParseConfig with DefaultConfig() as the base, so a key the text leaves out
 * shows its default. The LoadConfig tests work on real paths in a temporary directory. Some of
 * them change state of the whole process (working directory, umask, captured standard error) and
 * put it back before they end.
 */
#include "server/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "support/temp_dir.h"

namespace tavrin::server {
namespace {

using testing::TempDir;

// One accepted text and the settings it must give. The loop that reads these rows compares the
// four fields WithDefaults takes, so a row about another key would need its own comparison.
struct Parsed {
  const char* text;
  Config expected;
};

using namespace std::chrono_literals;

// Starts from DefaultConfig() and replaces just these four fields, so a row spells out the default
// of each of the four that its text leaves alone.
Config WithDefaults(std::string port, std::string storage, int64_t max,
                    std::chrono::nanoseconds retention) {
  Config c = DefaultConfig();
  c.Port = std::move(port);
  c.StoragePath = std::move(storage);
  c.MaxFileSize = max;
  c.Retention = retention;
  return c;
}

// The switch is on by default, which is what makes the null case telling: null must leave the
// base's true in place, where a value reset to the field's own initializer would read false.
TEST(ParseConfigTest, SyncIsABooleanOnByDefault) {
  EXPECT_TRUE(DefaultConfig().Sync);
  const std::pair<std::string, bool> cases[] = {
      {"{\"sync\":false}", false}, {"{\"SYNC\":true}", true}, {"{\"sync\":null}", true}};
  for (const auto& [text, sync] : cases) {
    Result<Config> parsed = ParseConfig(text, DefaultConfig());
    // ASSERT leaves the test at once on failure, so parsed is not dereferenced below without a
    // Config in it. The streamed error() is evaluated only when the assertion fails.
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error();
    EXPECT_EQ(sync, parsed->Sync) << text;
  }
  // Neither a quoted word nor a number is converted to a switch: "false" in quotes and 0 are both
  // refused as the wrong kind.
  for (const char* text : {"{\"sync\":\"false\"}", "{\"sync\":0}"}) {
    Result<Config> parsed = ParseConfig(text, DefaultConfig());
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ("\"sync\" must be true or false", parsed.error()) << text;
  }
}

// Sets each limit to a different number, so that two keys wired to each other's fields would be
// noticed. The 0 for the percentage also shows that the lower bound itself is accepted.
TEST(ParseConfigTest, SpaceLimitsAreIntegersFromZeroUp) {
  Result<Config> parsed = ParseConfig(
      "{\"min_free_percent\":0,\"min_free_bytes\":7,\"max_total_bytes\":8,\"max_items\":9,"
      "\"min_free_inodes\":10}",
      DefaultConfig());
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(0, parsed->MinFreePercent);
  EXPECT_EQ(7, parsed->MinFreeBytes);
  EXPECT_EQ(8, parsed->MaxTotalBytes);
  EXPECT_EQ(9, parsed->MaxItems);
  EXPECT_EQ(10, parsed->MinFreeInodes);
  EXPECT_EQ(5, DefaultConfig().MinFreePercent);
  // The default reserve is 2^30 = 1073741824 bytes. The shift is done on an int64_t to match the
  // field's type.
  EXPECT_EQ(int64_t{1} << 30, DefaultConfig().MinFreeBytes);
  // A relay left to its defaults bounds the items and the inodes they take.
  EXPECT_EQ(1000000, DefaultConfig().MaxItems);
  EXPECT_EQ(100000, DefaultConfig().MinFreeInodes);
  // One step outside a bound is enough to be refused: -1 below 0, 101 above 100. The 1.5 fails
  // earlier, as the wrong kind, and so gets the message about integers instead of one about
  // bounds.
  const std::pair<std::string, std::string> refusals[] = {
      {"{\"max_items\":-1}", "\"max_items\" must not be negative"},
      {"{\"max_total_bytes\":-1}", "\"max_total_bytes\" must not be negative"},
      {"{\"min_free_bytes\":-1}", "\"min_free_bytes\" must not be negative"},
      {"{\"min_free_inodes\":-1}", "\"min_free_inodes\" must not be negative"},
      {"{\"min_free_percent\":101}", "\"min_free_percent\" must be at most 100"},
      {"{\"max_items\":1.5}", "\"max_items\" must be an integer within the signed 64-bit range"},
  };
  for (const auto& [text, problem] : refusals) {
    Result<Config> refused = ParseConfig(text, DefaultConfig());
    ASSERT_FALSE(refused.ok()) << text;
    EXPECT_EQ(problem, refused.error()) << text;
  }
}

// Covers the rules of the overlay: keys match in any case, the last of several repeats wins even
// when their case differs, null leaves the value as it was, and unknown keys are skipped whatever
// they hold.
TEST(ParseConfigTest, OverlaysKeysOnTheDefaults) {
  constexpr int64_t kDefaultMax = 18643468;
  // Some rows fix less obvious outcomes. A top-level null counts as an empty object. In the row
  // with "port" and then "Port":null, the null does not undo the earlier "1". An empty
  // storage_path followed by "x" passes, because emptiness is judged on the final value. A
  // negative max_file_size is stored as written, down to the int64 minimum; BodyLimit is what
  // turns it into 0. A port of "http" is accepted, as the text is not checked for digits.
  const Parsed cases[] = {
      {"{}", DefaultConfig()},
      {" {\"port\":\"9000\"} \n", WithDefaults("9000", "./uploads", kDefaultMax, 24h)},
      {"{\"storage_path\":\"/srv/drop\",\"max_file_size\":5,\"retention\":\"90m\"}",
       WithDefaults("8080", "/srv/drop", 5, 90min)},
      {"{\"PORT\":\"1\",\"Storage_Path\":\"s\",\"MAX_FILE_SIZE\":0,\"Retention\":\"1h\"}",
       WithDefaults("1", "s", 0, 1h)},
      {"{\"port\":\"1\",\"port\":\"2\"}", WithDefaults("2", "./uploads", kDefaultMax, 24h)},
      {"{\"port\":\"1\",\"PORT\":\"2\"}", WithDefaults("2", "./uploads", kDefaultMax, 24h)},
      {"{\"storage_path\":\"\",\"storage_path\":\"x\"}",
       WithDefaults("8080", "x", kDefaultMax, 24h)},
      {"{\"max_file_size\":9223372036854775807}",
       WithDefaults("8080", "./uploads", std::numeric_limits<int64_t>::max(), 24h)},
      {"{\"max_file_size\":-9223372036854775808}",
       WithDefaults("8080", "./uploads", std::numeric_limits<int64_t>::min(), 24h)},
      {"{\"max_file_size\":-0}", WithDefaults("8080", "./uploads", 0, 24h)},
      {"{\"max_file_size\":-5}", WithDefaults("8080", "./uploads", -5, 24h)},
      {"{\"extra\":[1,{\"port\":5}],\"port\":\"7\",\"note\":null}",
       WithDefaults("7", "./uploads", kDefaultMax, 24h)},
      {"{\"retention\":\"1ns\"}", WithDefaults("8080", "./uploads", kDefaultMax, 1ns)},
      // The last retention counts, even after one that would be refused.
      {"{\"retention\":\"x\",\"retention\":\"2h\"}",
       WithDefaults("8080", "./uploads", kDefaultMax, 2h)},
      {"null", DefaultConfig()},
      {"{\"port\":\"1\",\"Port\":null,\"max_file_size\":null}",
       WithDefaults("1", "./uploads", kDefaultMax, 24h)},
      {"{\"port\":\"http\"}", WithDefaults("http", "./uploads", kDefaultMax, 24h)},
  };
  for (const Parsed& c : cases) {
    Result<Config> parsed = ParseConfig(c.text, DefaultConfig());
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(c.expected.Port, parsed->Port) << c.text;
    EXPECT_EQ(c.expected.StoragePath, parsed->StoragePath) << c.text;
    EXPECT_EQ(c.expected.MaxFileSize, parsed->MaxFileSize) << c.text;
    EXPECT_EQ(c.expected.Retention, parsed->Retention) << c.text;
  }
}

// The defaults come from the key table: each must be a value its key accepts, and a file
// that writes them all out must give the defaults back.
TEST(ConfigKeysTest, EveryDefaultIsAValueItsKeyAccepts) {
  // Builds one JSON object out of the key table itself, so a key added to the table is covered
  // here without touching the test.
  std::string every = "{";
  for (const ConfigKey& key : ConfigKeys()) {
    // A key without a default has nothing to write out, and the placeholder "(none)" is not JSON.
    if (DefaultShown(key) == "(none)") continue;
    // The text starts as "{", of size 1, so the first key gets no comma and each later one does.
    if (every.size() > 1) every += ",";
    // DefaultShown already gives the value as JSON, with quotes around text ("24h" in quotes, 1024
    // bare), so only the key's name is quoted here.
    every += "\"" + std::string(key.name) + "\":" + DefaultShown(key);
  }
  every += "}";
  // The base is an empty Config, not the defaults: a key whose written value failed to reach its
  // field would leave a zero, false or empty string behind. Sync would be false and Retention 0,
  // for instance, and the comparisons below would show it.
  Result<Config> parsed = ParseConfig(every, Config{});
  ASSERT_TRUE(parsed.ok()) << every << ": " << parsed.error();
  Result<Config> defaults = ParseConfig("{}", DefaultConfig());
  ASSERT_TRUE(defaults.ok()) << defaults.error();
  EXPECT_EQ(defaults->Retention, parsed->Retention);
  EXPECT_EQ(defaults->MinFreeBytes, parsed->MinFreeBytes);
  EXPECT_EQ(defaults->Sync, parsed->Sync);
  EXPECT_EQ(defaults->RedisKeyPrefix, parsed->RedisKeyPrefix);
  EXPECT_EQ(defaults->HeaderTimeout, parsed->HeaderTimeout);
}

// One refused text and the error expected for it, shared by the tests of refusals below.
struct Refused {
  const char* text;
  const char* message;  // the whole message, or its start when it ends in "..."
};

// The page has to be asked for explicitly. After a true, a repeated null keeps it on while a
// repeated false turns it off, since null sets nothing and false is a value like any other.
TEST(ParseConfigTest, TheBrowserPageIsOffUnlessTurnedOn) {
  const std::pair<const char*, bool> cases[] = {
      {"{}", false},
      {"{\"web_page\":true}", true},
      {"{\"web_page\":false}", false},
      {"{\"Web_Page\":true}", true},
      {"{\"web_page\":true,\"web_page\":null}", true},
      {"{\"web_page\":true,\"web_page\":false}", false},
  };
  for (const auto& [text, on] : cases) {
    Result<Config> parsed = ParseConfig(text, DefaultConfig());
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error();
    EXPECT_EQ(on, parsed->WebPage) << text;
  }
}

// The messages are compared word for word, so changing one in the parser means changing it here
// too. They quote the key as the file spells it: "Idle_Timeout" comes back with its capitals.
TEST(ParseConfigTest, RefusesWhatItCannotHonour) {
  // The rows show two stages. A wrong kind is refused as soon as it is read, so a later good
  // repeat does not help; emptiness and duration syntax are judged on the last value, so "x"
  // followed by "" is refused. The integer rows just past the int64 range differ by one from the
  // extremes accepted in OverlaysKeysOnTheDefaults. "0" parses as a duration without a unit,
  // whereas "24" does not, so they fail with different messages.
  const Refused cases[] = {
      {"", "not valid JSON: ..."},
      {"port=9000", "not valid JSON: ..."},
      {"{\"port\":\"9000\",}", "not valid JSON: ..."},
      {"{\"port\":\"9000\"} {}", "not valid JSON: ..."},
      {"[]", "not a JSON object"},
      {"\"port\"", "not a JSON object"},
      {"{\"port\":9000}", "\"port\" must be a string"},
      {"{\"storage_path\":[\"a\"]}", "\"storage_path\" must be a string"},
      {"{\"retention\":24}", "\"retention\" must be a string"},
      {"{\"max_file_size\":\"10\"}",
       "\"max_file_size\" must be an integer within the signed 64-bit range"},
      {"{\"max_file_size\":1.0}",
       "\"max_file_size\" must be an integer within the signed 64-bit range"},
      {"{\"max_file_size\":1e3}",
       "\"max_file_size\" must be an integer within the signed 64-bit range"},
      {"{\"max_file_size\":9223372036854775808}",
       "\"max_file_size\" must be an integer within the signed 64-bit range"},
      {"{\"max_file_size\":-9223372036854775809}",
       "\"max_file_size\" must be an integer within the signed 64-bit range"},
      {"{\"max_file_size\":true}",
       "\"max_file_size\" must be an integer within the signed 64-bit range"},
      // A wrong kind is refused even when a later repeat would be fine.
      {"{\"max_file_size\":\"1\",\"max_file_size\":1}",
       "\"max_file_size\" must be an integer within the signed 64-bit range"},
      {"{\"web_page\":\"true\"}", "\"web_page\" must be true or false"},
      {"{\"web_page\":1}", "\"web_page\" must be true or false"},
      {"{\"port\":\"\"}", "\"port\" must not be empty"},
      {"{\"storage_path\":\"\"}", "\"storage_path\" must not be empty"},
      {"{\"storage_path\":\"x\",\"storage_path\":\"\"}", "\"storage_path\" must not be empty"},
      {"{\"retention\":\"\"}", "\"retention\" is not a valid duration: invalid duration \"\""},
      {"{\"retention\":\"1d\"}",
       "\"retention\" is not a valid duration: unknown unit \"d\" in duration \"1d\""},
      {"{\"retention\":\"24\"}",
       "\"retention\" is not a valid duration: missing unit in duration \"24\""},
      {"{\"listen_address\":\"localhost\"}", "\"listen_address\" is not an IP address"},
      {"{\"listen_address\":\"127.0.0.1:80\"}", "\"listen_address\" is not an IP address"},
      {"{\"listen_address\":1}", "\"listen_address\" must be a string"},
      {"{\"header_timeout\":30}", "\"header_timeout\" must be a string"},
      {"{\"Idle_Timeout\":\"2x\"}",
       "\"Idle_Timeout\" is not a valid duration: unknown unit \"x\" in duration \"2x\""},
      {"{\"write_timeout\":\"0\"}", "\"write_timeout\" must be a positive duration"},
      {"{\"min_transfer_window\":\"-1s\"}", "\"min_transfer_window\" must be a positive duration"},
      {"{\"min_transfer_bytes\":0}", "\"min_transfer_bytes\" must be at least 1"},
      {"{\"min_transfer_bytes\":\"1024\"}",
       "\"min_transfer_bytes\" must be an integer within the signed 64-bit range"},
      {"{\"max_connections\":-1}", "\"max_connections\" must not be negative"},
      {"{\"max_connections\":1.5}",
       "\"max_connections\" must be an integer within the signed 64-bit range"},
      {"{\"upload_rate\":-1}", "\"upload_rate\" must not be negative"},
      {"{\"upload_rate\":1000001}", "\"upload_rate\" must be at most 1000000"},
      {"{\"upload_burst\":0}", "\"upload_burst\" must be at least 1"},
      {"{\"max_connections_per_address\":-5}",
       "\"max_connections_per_address\" must not be negative"},
      {"{\"trusted_proxies\":[\"10.0.0.1\"]}", "\"trusted_proxies\" must be a string"},
      {"{\"trusted_proxies\":\"10.0.0.1, proxy.example\"}",
       "\"trusted_proxies\" holds \"proxy.example\", not an address or prefix"},
      {"{\"rate_limit_exempt\":\"10.0.0.0/33\"}",
       "\"rate_limit_exempt\" holds \"10.0.0.0/33\", not an address or prefix"},
      // A retention that would delete every item at each sweep.
      {"{\"retention\":\"0\"}", "\"retention\" must be longer than zero, not \"0\""},
      {"{\"retention\":\"0s\"}", "\"retention\" must be longer than zero, not \"0s\""},
      {"{\"retention\":\"-24h\"}", "\"retention\" must be longer than zero, not \"-24h\""},
  };
  for (const Refused& c : cases) {
    Result<Config> parsed = ParseConfig(c.text, DefaultConfig());
    ASSERT_FALSE(parsed.ok()) << c.text;
    // A view, so that the dots can be cut off below without touching the table's text.
    std::string_view expected = c.message;
    if (expected.ends_with("...")) {
      // Drops the three dots, leaving the fixed start of the message.
      expected.remove_suffix(3);
      EXPECT_TRUE(parsed.error().starts_with(expected)) << c.text << ": " << parsed.error();
      // Something must follow the fixed start: "not valid JSON: " with no reason after it fails
      // here. What the reason says is left open.
      EXPECT_GT(parsed.error().size(), expected.size()) << "no detail for " << c.text;
    } else {
      EXPECT_EQ(expected, parsed.error()) << c.text;
    }
  }
}

// Checks the defaults first and then a text that changes every one of them, so no field can pass
// by still holding its default.
TEST(ParseConfigTest, ReadsTheConnectionLimits) {
  const Config defaults = DefaultConfig();
  EXPECT_EQ("", defaults.ListenAddress);
  EXPECT_EQ(30s, defaults.HeaderTimeout);
  EXPECT_EQ(120s, defaults.IdleTimeout);
  EXPECT_EQ(60s, defaults.MinTransferWindow);
  EXPECT_EQ(1024, defaults.MinTransferBytes);
  EXPECT_EQ(60s, defaults.WriteTimeout);
  // 0 is not a cap of zero connections; it tells MaxConnectionsFor to work the number out from the
  // descriptor limit.
  EXPECT_EQ(0, defaults.MaxConnections);

  // The durations mix units on purpose: "1m30s" has to add up to 60 + 30 = 90 seconds. A
  // min_transfer_bytes of 1 is the smallest value its key accepts.
  Result<Config> parsed = ParseConfig(
      "{\"listen_address\":\"::1\",\"header_timeout\":\"200ms\",\"IDLE_TIMEOUT\":\"1m30s\","
      "\"min_transfer_window\":\"5s\",\"min_transfer_bytes\":1,\"write_timeout\":\"1h\","
      "\"max_connections\":7,\"port\":\"9\"}",
      defaults);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ("::1", parsed->ListenAddress);
  EXPECT_EQ(200ms, parsed->HeaderTimeout);
  EXPECT_EQ(90s, parsed->IdleTimeout);
  EXPECT_EQ(5s, parsed->MinTransferWindow);
  EXPECT_EQ(1, parsed->MinTransferBytes);
  EXPECT_EQ(1h, parsed->WriteTimeout);
  EXPECT_EQ(7, parsed->MaxConnections);
  EXPECT_EQ("9", parsed->Port);

  for (const char* address : {"127.0.0.1", "0.0.0.0", "::", "fe80::1"}) {
    EXPECT_TRUE(ParseConfig(std::string("{\"listen_address\":\"") + address + "\"}", defaults).ok())
        << address;
  }
}

// A rate or a connection count of 0 is valid and means no limit, while the burst has to be at
// least 1 (RefusesWhatItCannotHonour has the 0).
TEST(ParseConfigTest, ReadsThePerAddressLimits) {
  const Config defaults = DefaultConfig();
  EXPECT_EQ(60, defaults.UploadRate);
  EXPECT_EQ(20, defaults.UploadBurst);
  EXPECT_EQ(256, defaults.MaxConnectionsPerAddress);
  EXPECT_EQ("", defaults.TrustedProxies);
  EXPECT_EQ("", defaults.RateLimitExempt);

  // The address lists are checked but stored as written: entries may be separated by a space, a
  // trailing comma is tolerated, and both are still there in the fields afterwards.
  Result<Config> parsed = ParseConfig(
      "{\"upload_rate\":0,\"upload_burst\":3,\"max_connections_per_address\":0,"
      "\"trusted_proxies\":\"10.0.0.0/8 ::1\",\"rate_limit_exempt\":\"127.0.0.1,\"}",
      defaults);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(0, parsed->UploadRate);
  EXPECT_EQ(3, parsed->UploadBurst);
  EXPECT_EQ(0, parsed->MaxConnectionsPerAddress);
  EXPECT_EQ("10.0.0.0/8 ::1", parsed->TrustedProxies);
  EXPECT_EQ("127.0.0.1,", parsed->RateLimitExempt);
}

// The expected numbers follow from 64 descriptors kept back and two for each connection: (1024 -
// 64) / 2 = 480, and likewise (524288 - 64) / 2 = 262112 before the cap of 16384 applies.
TEST(MaxConnectionsForTest, SetValueOrWhatTheDescriptorsAllow) {
  Config c = DefaultConfig();
  EXPECT_EQ(480u, MaxConnectionsFor(c, 1024));  // room for the relay's own, two per client
  // A limit of 10 does not even cover the descriptors kept back, yet the result is 1 and not 0,
  // nor a huge number from an unsigned subtraction wrapping round.
  EXPECT_EQ(1u, MaxConnectionsFor(c, 10));
  // A service manager's limit of 524,288 would allow 262,112: memory caps it first.
  EXPECT_EQ(16384u, MaxConnectionsFor(c, 524288));
  // A configured value is returned as it is, in place of the 480 derived for the same descriptor
  // limit above.
  c.MaxConnections = 5;
  EXPECT_EQ(5u, MaxConnectionsFor(c, 1024));
}

// An empty key prefix is a valid choice and replaces the default "tavrin:", whereas null keeps it.
// For redis_url, null leaves the field empty, which selects the storage directory.
TEST(ParseConfigTest, ReadsTheRedisKeys) {
  struct RedisKeys {
    const char* text;
    const char* url;
    const char* prefix;
  };
  const RedisKeys cases[] = {
      {"{}", "", "tavrin:"},
      {"{\"redis_url\":\"redis://127.0.0.1:6379/2\"}", "redis://127.0.0.1:6379/2", "tavrin:"},
      {"{\"Redis_URL\":\"unix:///run/redis.sock\",\"redis_key_prefix\":\"\"}",
       "unix:///run/redis.sock", ""},
      {"{\"redis_url\":null,\"redis_key_prefix\":\"staging:\"}", "", "staging:"},
  };
  for (const RedisKeys& c : cases) {
    Result<Config> parsed = ParseConfig(c.text, DefaultConfig());
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(c.url, parsed->RedisUrl) << c.text;
    EXPECT_EQ(c.prefix, parsed->RedisKeyPrefix) << c.text;
  }
}

// An empty redis_url is refused although an empty field is the default: to keep items in the
// storage directory, the key is left out or set to null.
TEST(ParseConfigTest, RefusesRedisKeysItCannotUseWithoutShowingThePassword) {
  const Refused cases[] = {
      {"{\"redis_url\":6379}", "\"redis_url\" must be a string"},
      {"{\"redis_url\":\"\"}", "\"redis_url\" must not be empty"},
      {"{\"redis_url\":\"localhost:6379\"}", "\"redis_url\" is not a Redis URL: ..."},
      {"{\"redis_url\":\"redis://:hunter2@h:99999\"}", "\"redis_url\" is not a Redis URL: ..."},
      {"{\"redis_key_prefix\":\"a{b}:\"}", "\"redis_key_prefix\" must not hold \"{\" or \"}\""},
  };
  for (const Refused& c : cases) {
    Result<Config> parsed = ParseConfig(c.text, DefaultConfig());
    ASSERT_FALSE(parsed.ok()) << c.text;
    std::string_view expected = c.message;
    // Looks through the whole message, including the detail the expected text leaves open after
    // its dots. The URL with the password is refused for its port, 99999, which is above 65535, so
    // the error arises while the password is at hand.
    EXPECT_EQ(std::string::npos, parsed.error().find("hunter2")) << parsed.error();
    if (expected.ends_with("...")) expected.remove_suffix(3);
    EXPECT_TRUE(parsed.error().starts_with(expected)) << c.text << ": " << parsed.error();
  }
}

// An empty metrics_listen is accepted and means that nothing listens, but an empty log_format is
// refused, since it names no format.
TEST(ParseConfigTest, ReadsTheOperatingKeys) {
  struct Operating {
    const char* text;
    const char* metrics_listen;
    const char* log_format;
  };
  const Operating cases[] = {
      {"{}", "", "text"},
      {"{\"metrics_listen\":\"127.0.0.1:9100\",\"log_format\":\"json\"}", "127.0.0.1:9100", "json"},
      {"{\"metrics_listen\":\"[::1]:9100\"}", "[::1]:9100", "text"},
      {"{\"metrics_listen\":\"\"}", "", "text"},
  };
  for (const Operating& c : cases) {
    Result<Config> parsed = ParseConfig(c.text, DefaultConfig());
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(c.metrics_listen, parsed->MetricsListen) << c.text;
    EXPECT_EQ(c.log_format, parsed->LogFormat) << c.text;
  }
  // The address rows show what the split insists on: brackets around IPv6 and only there, because
  // in "::1:9100" the last group could belong to the address. The port rows sit just outside 1 to
  // 65535 with 0 and 65536, and "+80" shows that a sign is not taken for part of a number.
  const Refused refused[] = {
      {"{\"metrics_listen\":\"9100\"}", "\"metrics_listen\" needs a port: \"address:port\""},
      {"{\"metrics_listen\":\":9100\"}",
       "\"metrics_listen\" needs an IP address before the port (IPv6 in brackets)"},
      {"{\"metrics_listen\":\"localhost:9100\"}",
       "\"metrics_listen\" needs an IP address before the port (IPv6 in brackets)"},
      {"{\"metrics_listen\":\"::1:9100\"}",
       "\"metrics_listen\" needs an IP address before the port (IPv6 in brackets)"},
      {"{\"metrics_listen\":\"[127.0.0.1]:9100\"}",
       "\"metrics_listen\" needs an IP address before the port (IPv6 in brackets)"},
      {"{\"metrics_listen\":\"127.0.0.1:0\"}",
       "\"metrics_listen\" needs a port number from 1 to 65535 after the address"},
      {"{\"metrics_listen\":\"127.0.0.1:65536\"}",
       "\"metrics_listen\" needs a port number from 1 to 65535 after the address"},
      {"{\"metrics_listen\":\"127.0.0.1:+80\"}",
       "\"metrics_listen\" needs a port number from 1 to 65535 after the address"},
      {"{\"metrics_listen\":\"127.0.0.1:http\"}",
       "\"metrics_listen\" needs a port number from 1 to 65535 after the address"},
      {"{\"log_format\":\"JSON\"}", "\"log_format\" must be \"text\" or \"json\""},
      {"{\"log_format\":\"\"}", "\"log_format\" must not be empty"},
  };
  for (const Refused& c : refused) {
    Result<Config> parsed = ParseConfig(c.text, DefaultConfig());
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(c.message, parsed.error()) << c.text;
  }
}

// The sign has to be tested before the conversion to unsigned: -1 converted directly would become
// 18446744073709551615, in effect no limit. The int64 minimum is included because it has no
// positive counterpart, so negating it would overflow.
TEST(BodyLimitTest, NegativeLimitCountsAsZero) {
  EXPECT_EQ(0u, BodyLimit(WithDefaults("1", "s", -1, 1h)));
  EXPECT_EQ(0u, BodyLimit(WithDefaults("1", "s", std::numeric_limits<int64_t>::min(), 1h)));
  EXPECT_EQ(0u, BodyLimit(WithDefaults("1", "s", 0, 1h)));
  EXPECT_EQ(7u, BodyLimit(WithDefaults("1", "s", 7, 1h)));
}

// Runs the body with the working directory inside dir, so that relative storage paths
// land there.
class InDirectory {
 public:
  // With a null buffer getcwd allocates one of the right size, which this object then owns. The
  // checks here and in the destructor are EXPECT because gtest's ASSERT contains a return that
  // neither a constructor nor a destructor can hold.
  explicit InDirectory(const TempDir& dir) : old_(getcwd(nullptr, 0)) {
    EXPECT_EQ(0, chdir(dir.path().c_str()));
  }
  ~InDirectory() {
    // Goes back before releasing the buffer, as the path is still needed for the call.
    EXPECT_EQ(0, chdir(old_));
    free(old_);
  }

 private:
  // The directory to return to, allocated by getcwd and released with free. It has a single owner,
  // so an InDirectory must not be copied: both copies would free it.
  char* old_;
};

TEST(LoadConfigTest, UnreadableFileGivesTheDefaultsAndTheirDirectory) {
  TempDir dir;
  // Declared after dir so that it is destroyed first and the process has left the directory by the
  // time dir is destroyed. Without it the default "./uploads" would be created wherever the tests
  // happen to run.
  InDirectory in(dir);
  // Writing a file beneath it makes "as-a-directory" a directory: a path that exists but cannot be
  // read as a file, which must be treated like a missing one.
  dir.Write("as-a-directory/x", "");
  for (const char* path : {"missing.json", "as-a-directory"}) {
    ::testing::internal::CaptureStderr();
    Result<Config> loaded = LoadConfig(path);
    // Ends the capture before the first assertion, so that a failing ASSERT does not leave
    // standard error redirected.
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded.ok()) << path;
    // Compares only the end of the log, so that whatever the log line puts before the message may
    // vary.
    EXPECT_TRUE(log.ends_with(" Config file not found, using defaults.\n")) << log;
    EXPECT_EQ("8080", loaded->Port);
    EXPECT_EQ("./uploads", loaded->StoragePath);
    EXPECT_EQ(18643468, loaded->MaxFileSize);
    EXPECT_EQ(24h, loaded->Retention);
  }
  // The relative "./uploads" must have landed inside dir. The second pass of the loop found it
  // already there and still had to succeed.
  struct stat st;
  ASSERT_EQ(0, stat((dir / "uploads").c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(LoadConfigTest, CreatesTheStorageDirectoryWithItsParents) {
  TempDir dir;
  // Fixes the umask so that the modes checked below do not depend on who runs the tests: under
  // 077, for example, 0755 would come out as 0700.
  mode_t old_mask = umask(022);
  // The doubled and the trailing slash give empty path components, which must neither stop the
  // creation nor be tidied away in StoragePath.
  std::string storage = (dir / "a/b//c/").string();
  auto file = dir.Write("tavrin.json", "{\"storage_path\":\"" + storage + "\"}");
  Result<Config> loaded = LoadConfig(file.string());
  // Restored before the first ASSERT, which could otherwise leave the test with the changed umask
  // still in force.
  umask(old_mask);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(storage, loaded->StoragePath);
  for (const char* sub : {"a", "a/b", "a/b/c"}) {
    struct stat st;
    ASSERT_EQ(0, stat((dir / sub).c_str(), &st)) << sub;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << sub;
    // The mask removes the file type bits that st_mode also carries. Parents are held to the same
    // mode as the last directory.
    EXPECT_EQ(0755u, st.st_mode & 0777) << sub;
  }
}

// The storage path is set along with the Redis URL, so it is the URL that must suppress the
// creation, not a missing path. The test starts no server at that address, and loading must
// succeed all the same.
TEST(LoadConfigTest, ItemsOnRedisLeaveTheStorageDirectoryUncreated) {
  TempDir dir;
  std::string storage = (dir / "unused").string();
  auto file = dir.Write("tavrin.json", "{\"storage_path\":\"" + storage +
                                           "\",\"redis_url\":\"redis://127.0.0.1:1\"}");
  Result<Config> loaded = LoadConfig(file.string());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ("redis://127.0.0.1:1", loaded->RedisUrl);
  struct stat st;
  EXPECT_NE(0, stat(storage.c_str(), &st));
}

// Takes a storage path that is already a directory and one that is a plain file. The second can
// never become a directory, yet LoadConfig still succeeds, because a failure to create the storage
// is not reported.
TEST(LoadConfigTest, ExistingStorageIsLeftAsItIs) {
  TempDir dir;
  auto item = dir.Write("store/item", "kept");
  auto not_a_dir = dir.Write("plain", "file");
  for (std::string storage : {(dir / "store").string(), not_a_dir.string()}) {
    auto file = dir.Write("tavrin.json", "{\"storage_path\":\"" + storage + "\"}");
    ASSERT_TRUE(LoadConfig(file.string()).ok()) << storage;
  }
  // Neither path may have been emptied or replaced along the way.
  EXPECT_EQ("kept", testing::ReadFileOrMissing(item));
  EXPECT_EQ("file", testing::ReadFileOrMissing(not_a_dir));
}

TEST(LoadConfigTest, RefusalNamesTheFile) {
  TempDir dir;
  auto file = dir.Write("tavrin.json", "{\"port\":9000}");
  Result<Config> loaded = LoadConfig(file.string());
  ASSERT_FALSE(loaded.ok());
  // The path appears as it was passed in, followed by ParseConfig's own message unchanged.
  EXPECT_EQ("Config file " + file.string() + ": \"port\" must be a string", loaded.error());
}

}  // namespace
}  // namespace tavrin::server
