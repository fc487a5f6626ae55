// The relay's settings: an immutable value read once from the JSON file named on the
// command line and passed to whatever needs it, and the one table of configuration keys
// that parsing, defaults and the documentation all come from.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "common/status.h"

namespace tavrin::server {

struct Config {
  std::string Port;         // TCP port, as text; the listen address is ":" + Port
  std::string StoragePath;  // directory holding one file per item
  int64_t MaxFileSize = 0;  // largest upload body in bytes; a negative value counts as 0
  // Age after which an item is no longer delivered and the sweep deletes it.
  std::chrono::nanoseconds Retention{0};

  // What one client may hold of the relay: limits no working client meets, so that a
  // connection cannot be kept open, nor memory held, by sending or reading nothing.
  std::string ListenAddress;                  // IP address to listen on; empty: every interface
  std::chrono::nanoseconds HeaderTimeout{0};  // from a request's first byte to its head's end
  std::chrono::nanoseconds IdleTimeout{0};    // between requests on a kept connection
  // A request body or a reply that moves fewer than MinTransferBytes in any window of
  // MinTransferWindow is cut off.
  std::chrono::nanoseconds MinTransferWindow{0};
  int64_t MinTransferBytes = 0;
  std::chrono::nanoseconds WriteTimeout{0};  // a write making no progress this long ends it
  // Open connections at most; past it new ones are answered 503. 0: derived from the
  // descriptor limit (MaxConnectionsFor).
  int64_t MaxConnections = 0;
  // Bytes the buffers of all connections together may hold past each buffer's allowance
  // (http/buffer_budget.h): request heads over it, large read steps and body pieces.
  int64_t BufferBudget = 0;
  // Per client address (IPv6 by its /64, client_address.h): uploads started a minute once
  // a burst of UploadBurst is spent, and connections open at once. 0: not limited.
  int64_t UploadRate = 0;
  int64_t UploadBurst = 0;
  int64_t MaxConnectionsPerAddress = 0;
  // Lists of addresses and prefixes (AddressPrefixes): the reverse proxies whose
  // X-Forwarded-For names the client, and the clients the per-address limits leave alone.
  std::string TrustedProxies;
  std::string RateLimitExempt;
  bool WebPage = false;  // the browser page: served at "/" and "/assets/..." only when on

  // The item store.
  bool Sync = false;  // wait for stable storage before acknowledging or delivering
  // Uploads must leave this much of the file system free: the smaller of the two.
  int64_t MinFreePercent = 0;
  int64_t MinFreeBytes = 0;
  // A new item must leave this many inodes free, or MinFreePercent of them if fewer.
  int64_t MinFreeInodes = 0;
  int64_t MaxTotalBytes = 0;  // cap on the bytes of all stored items; 0: none
  int64_t MaxItems = 0;       // cap on the number of stored items; 0: none

  // Items on a Redis server instead of in StoragePath, so that several relays can share
  // them: a redis:// or unix:// URL (store/redis/url.h), empty for the storage directory.
  std::string RedisUrl;
  std::string RedisKeyPrefix;  // begins every key, so deployments can share one Redis

  // Operating the relay.
  // Where the figures, health and readiness are served ("127.0.0.1:9100", "[::1]:9100",
  // see ParseHostPort); empty: nowhere, and nothing listens.
  std::string MetricsListen;
  std::string LogFormat;  // "text" or "json"
};

// An IP address and a port, as metrics_listen writes them.
struct HostPort {
  std::string address;  // without brackets
  std::string port;     // decimal digits
};

// Splits "address:port" ("[address]:port" for IPv6). Fails with the problem ("needs a
// port") on anything else.
Result<HostPort> ParseHostPort(std::string_view text);

// One configuration key: the JSON member that sets a field of Config. The field's type
// is the key's kind: text, integer, duration (written as text) or switch.
struct ConfigKey {
  using Field = std::variant<std::string Config::*, int64_t Config::*,
                             std::chrono::nanoseconds Config::*, bool Config::*>;
  // Checks a text value once every key is read; an error names the problem after the key.
  using TextCheck = Status (*)(std::string_view value);

  std::string_view name;
  Field field;
  // Text and durations: the default as written in the file, or null for a text key that
  // has none (which then cannot be set empty). Integers and switches use the next two.
  const char* default_text = nullptr;
  int64_t default_number = 0;  // integers; switches: 0 or 1
  // Integers: the bounds, inclusive. Text: a minimum of 1 refuses the empty string.
  int64_t min = INT64_MIN;
  int64_t max = INT64_MAX;
  TextCheck check = nullptr;
  std::string_view description;  // one line, as the documentation's key table shows it
};

// Every key, in the order the documentation lists them.
std::span<const ConfigKey> ConfigKeys();

// "string", "integer" or "boolean": the JSON kind a key's value is written as.
std::string_view JsonKind(const ConfigKey& key);
// The default as the documentation's table shows it: "\"24h\"", "1024", "false", or
// "(none)".
std::string DefaultShown(const ConfigKey& key);

// The settings used for every key the file leaves out, and when it cannot be read.
Config DefaultConfig();

// Reads configuration text into a copy of base: each key of ConfigKeys(), matched exactly
// or else ignoring case (a repeated key takes its last value), replaces its field; unknown
// keys are skipped. Fails, with a message naming the problem, on text that is not one JSON
// object, a known key holding a value of the wrong kind (integers within int64, without
// fraction or exponent), a duration that does not parse or is not positive, or a value
// outside its key's bounds or refused by its key's check. Messages never repeat a password.
Result<Config> ParseConfig(std::string_view text, const Config& base);

// The settings in the file at path: the defaults overlaid with the file's keys, or the
// defaults alone (after the log line "Config file not found, using defaults.") when the
// file cannot be read at all. A file that can be read but fails ParseConfig gives
// "Config file <path>: <problem>" for the caller to log before refusing to start. On
// success without a redis_url the storage directory is created with its parents (0755)
// when missing; a failure there is not reported (uploads then fail).
Result<Config> LoadConfig(std::string_view path);

// The connection cap that MaxConnections stands for, given the process's limit on open
// descriptors: MaxConnections when set, else what the descriptors allow with room for each
// connection's item file and for the relay's own.
uint64_t MaxConnectionsFor(const Config& c, uint64_t descriptor_limit);

// The request body limit that MaxFileSize stands for.
inline uint64_t BodyLimit(const Config& c) {
  return c.MaxFileSize < 0 ? 0 : static_cast<uint64_t>(c.MaxFileSize);
}

}  // namespace tavrin::server
