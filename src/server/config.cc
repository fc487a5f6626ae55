#include "server/config.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <limits>
#include <optional>

#include "common/duration.h"
#include "common/file_io.h"
#include "common/json.h"
#include "common/log.h"
#include "protocol/record.h"
#include "server/client_address.h"
#include "store/redis/url.h"

namespace tavrin::server {
namespace {

// Descriptors kept aside from the connection cap for the listening socket, the log, the
// sweep and the files of items being closed in the background.
constexpr uint64_t kReservedDescriptors = 64;
// A connection holds its socket and, while it moves an item, the item's file.
constexpr uint64_t kDescriptorsPerConnection = 2;
// The most a derived cap allows: each open connection costs about 7 KiB beyond the buffer
// budget, so this many keep the whole relay (about 10 MiB, the 64 MiB budget and 112 MiB
// of connections) well under 256 MiB, however high a service manager sets the descriptor
// limit.
constexpr uint64_t kMostDerivedConnections = 16'384;

Status IpAddressCheck(std::string_view value) {
  if (value.empty()) return Status();
  boost::system::error_code ec;
  boost::asio::ip::make_address(value, ec);
  return ec ? Status::Error("is not an IP address") : Status();
}

Status RedisUrlCheck(std::string_view value) {
  if (value.empty()) return Status();
  Result<store::redis::RedisSetup> address = store::redis::ParseRedisSetup(std::string(value));
  return address.ok() ? Status() : Status::Error("is not a Redis URL: " + address.error());
}

// A key's hash tag is its first "{...}": braces in the prefix would take its place.
Status HashTagFreeCheck(std::string_view value) {
  if (value.find_first_of("{}") == std::string_view::npos) return Status();
  return Status::Error("must not hold \"{\" or \"}\"");
}

Status MetricsListenCheck(std::string_view value) {
  if (value.empty()) return Status();
  Result<HostPort> parsed = ParseHostPort(value);
  return parsed.ok() ? Status() : Status::Error(parsed.error());
}

Status AddressListCheck(std::string_view value) {
  Result<AddressPrefixes> parsed = AddressPrefixes::Parse(value);
  return parsed.ok() ? Status() : Status::Error(parsed.error());
}

Status LogFormatCheck(std::string_view value) {
  if (value == "text" || value == "json") return Status();
  return Status::Error("must be \"text\" or \"json\"");
}

// A relay left to its defaults bounds what one client can make it hold: a million items
// is room for every sender that is not filling it on purpose, and takes a few hundred MB
// of disk at the smallest; the inode reserve keeps the file system usable for everything
// else on it even when items are tiny.
// Sixty-four heads at the 1 MiB limit at once, or 256 uploads read in full pieces: more
// than an honest load needs at a time, and a small part of what the relay may take.
constexpr int64_t kDefaultBufferBudget = int64_t{64} << 20;
constexpr int64_t kDefaultMaxItems = 1'000'000;
constexpr int64_t kDefaultFreeInodes = 100'000;
// No person sending files starts more than a few uploads a minute, nor holds hundreds of
// connections; a script filling the relay from one address does both.
constexpr int64_t kDefaultUploadRate = 60;
constexpr int64_t kDefaultUploadBurst = 20;
constexpr int64_t kDefaultConnectionsPerAddress = 256;
// Far beyond any real need, and keeps a bucket's times (a burst of intervals) from
// overflowing.
constexpr int64_t kMostUploadRate = 1'000'000;

using C = Config;
constexpr int64_t kNoMinimum = INT64_MIN;

// clang-format off
constexpr ConfigKey kKeys[] = {
    {.name = "port", .field = &C::Port, .default_text = "8080", .min = 1,
     .description = "TCP port, on `listen_address`"},
    {.name = "storage_path", .field = &C::StoragePath, .default_text = "./uploads", .min = 1,
     .description = "directory of the items, created (0755) when missing"},
    {.name = "max_file_size", .field = &C::MaxFileSize, .default_number = protocol::kMaxEnvelopeSize,
     .min = kNoMinimum,
     .description = "largest upload body in bytes; negative counts as 0"},
    {.name = "retention", .field = &C::Retention, .default_text = "24h",
     .description = "longest an item is kept: older ones are answered as missing, and the "
                    "sweep (at start-up, then hourly) removes them"},
    {.name = "listen_address", .field = &C::ListenAddress, .default_text = "",
     .check = IpAddressCheck,
     .description = "IP address to listen on (`\"127.0.0.1\"`, `\"::1\"`); empty: every "
                    "interface, IPv6 and IPv4"},
    {.name = "header_timeout", .field = &C::HeaderTimeout, .default_text = "30s",
     .description = "time from a request's first byte to the end of its head"},
    {.name = "idle_timeout", .field = &C::IdleTimeout, .default_text = "120s",
     .description = "time a connection may wait for its next (or first) request"},
    {.name = "min_transfer_window", .field = &C::MinTransferWindow, .default_text = "60s",
     .description = "window of the minimum transfer rate"},
    {.name = "min_transfer_bytes", .field = &C::MinTransferBytes, .default_number = 1024,
     .min = 1, .description = "bytes an upload body or a reply must move in each window"},
    {.name = "write_timeout", .field = &C::WriteTimeout, .default_text = "60s",
     .description = "time a write to the client may make no progress"},
    {.name = "max_connections", .field = &C::MaxConnections, .min = 0,
     .description = "open connections at most; `0`: derived from the descriptor limit, at "
                    "most 16384"},
    {.name = "buffer_budget", .field = &C::BufferBudget,
     .default_number = kDefaultBufferBudget, .min = 0,
     .description = "bytes the buffers of all connections may hold together, 32 KiB for "
                    "each request read or answered; a request that finds no room is answered "
                    "503, a head past 16 KiB that finds none 431"},
    {.name = "upload_rate", .field = &C::UploadRate, .default_number = kDefaultUploadRate,
     .min = 0, .max = kMostUploadRate,
     .description = "uploads one client address (IPv6: its /64) may start a minute once "
                    "`upload_burst` is spent; past it 429 with `Retry-After`; `0`: no limit"},
    {.name = "upload_burst", .field = &C::UploadBurst, .default_number = kDefaultUploadBurst,
     .min = 1, .max = kMostUploadRate,
     .description = "uploads one client address may start at once before `upload_rate` "
                    "holds it back"},
    {.name = "max_connections_per_address", .field = &C::MaxConnectionsPerAddress,
     .default_number = kDefaultConnectionsPerAddress, .min = 0,
     .description = "open connections from one client address; past it new ones are "
                    "answered 503; `0`: no limit"},
    {.name = "trusted_proxies", .field = &C::TrustedProxies, .default_text = "",
     .check = AddressListCheck,
     .description = "addresses and prefixes (`\"10.0.0.0/8, ::1\"`) of reverse proxies whose "
                    "`X-Forwarded-For` names the client (see *Behind a reverse proxy*)"},
    {.name = "rate_limit_exempt", .field = &C::RateLimitExempt, .default_text = "",
     .check = AddressListCheck,
     .description = "addresses and prefixes the per-address limits leave alone"},
    {.name = "web_page", .field = &C::WebPage,
     .description = "serve the browser page at `/` (see the README's *Browser page*)"},
    {.name = "sync", .field = &C::Sync, .default_number = 1,
     .description = "wait for stable storage before answering an upload or delivering a "
                    "download"},
    {.name = "min_free_percent", .field = &C::MinFreePercent, .default_number = 5, .min = 0,
     .max = 100,
     .description = "uploads must leave this percentage of the file system free, or"},
    {.name = "min_free_bytes", .field = &C::MinFreeBytes, .default_number = int64_t{1} << 30,
     .min = 0, .description = "this many bytes, whichever is smaller"},
    {.name = "min_free_inodes", .field = &C::MinFreeInodes, .default_number = kDefaultFreeInodes,
     .min = 0,
     .description = "a new item must leave this many inodes free, or `min_free_percent` of "
                    "them, whichever is smaller"},
    {.name = "max_total_bytes", .field = &C::MaxTotalBytes, .min = 0,
     .description = "cap on the bytes of all stored items; 0 is no cap"},
    {.name = "max_items", .field = &C::MaxItems, .default_number = kDefaultMaxItems, .min = 0,
     .description = "cap on the number of stored items; 0 is no cap"},
    {.name = "redis_url", .field = &C::RedisUrl, .check = RedisUrlCheck,
     .description = "keep the items on this Redis instead of `storage_path`"},
    {.name = "redis_key_prefix", .field = &C::RedisKeyPrefix, .default_text = "tavrin:",
     .check = HashTagFreeCheck,
     .description = "begins every key the relay writes on Redis"},
    {.name = "metrics_listen", .field = &C::MetricsListen, .default_text = "",
     .check = MetricsListenCheck,
     .description = "IP address and port (`\"127.0.0.1:9100\"`) serving `/metrics`, `/healthz` "
                    "and `/readyz`; empty: off (see *Monitoring*)"},
    {.name = "log_format", .field = &C::LogFormat, .default_text = "text", .min = 1,
     .check = LogFormatCheck,
     .description = "`\"text\"`: dated lines; `\"json\"`: one object per line"},
};
// clang-format on

// "\"<key>\" <problem>", built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on
// "\"" + string.
Status KeyError(std::string_view key, std::string_view problem) {
  std::string message = "\"";
  message.append(key).append("\" ").append(problem);
  return Status::Error(std::move(message));
}

// A JSON number written as a plain integer ("-12", never "1.0" or "1e3") that fits int64.
bool ParseInteger(std::string_view text, int64_t* value) {
  if (text.find_first_of(".eE") != std::string_view::npos) return false;
  const char* end = text.data() + text.size();
  auto [ptr, error] = std::from_chars(text.data(), end, *value);
  return error == std::errc() && ptr == end;
}

// What parsing carries besides the settings. The retention is kept as written until every
// key is read, so that a repeat can replace a value that does not parse, and so that its
// refusal can quote what was written.
struct Parsing {
  Config config;
  std::optional<std::string> retention_text;
};

// Sets one key from a member (the member's name as written goes into messages).
struct ApplyField {
  const ConfigKey& key;
  const json::Member& member;
  Parsing* out;

  Status WrongKind(std::string_view expected) const {
    return KeyError(member.name, "must be " + std::string(expected));
  }
  Status operator()(std::string Config::*field) const {
    if (member.kind != json::Kind::kString) return WrongKind("a string");
    // An empty value would silently mean the key's absence: say so instead.
    if (key.default_text == nullptr && member.value.empty()) {
      return KeyError(member.name, "must not be empty");
    }
    out->config.*field = member.value;
    return Status();
  }
  Status operator()(int64_t Config::*field) const {
    if (member.kind != json::Kind::kNumber || !ParseInteger(member.value, &(out->config.*field))) {
      return WrongKind("an integer within the signed 64-bit range");
    }
    return Status();
  }
  Status operator()(std::chrono::nanoseconds Config::*field) const {
    if (member.kind != json::Kind::kString) return WrongKind("a string");
    if (field == &Config::Retention) {
      out->retention_text = member.value;
      return Status();
    }
    Result<std::chrono::nanoseconds> duration = ParseDuration(member.value);
    if (!duration.ok()) {
      return KeyError(member.name, "is not a valid duration: " + duration.error());
    }
    out->config.*field = *duration;
    return Status();
  }
  Status operator()(bool Config::*field) const {
    if (member.kind != json::Kind::kBool) return WrongKind("true or false");
    out->config.*field = member.value == "true";
    return Status();
  }
};

Status ApplyMember(const json::Member& member, Parsing* out) {
  // JSON decoders read null into a scalar field as "no value": the field keeps what it had.
  if (member.kind == json::Kind::kNull) return Status();
  for (const ConfigKey& key : kKeys) {
    if (json::NameSelects(member.name, key.name)) {
      return std::visit(ApplyField{key, member, out}, key.field);
    }
  }
  return Status();  // a member that names no key
}

// Checks a key's value once every key is read.
struct CheckField {
  const ConfigKey& key;
  const Config& config;

  Status operator()(std::string Config::*field) const {
    const std::string& value = config.*field;
    if (key.min > 0 && value.empty()) return KeyError(key.name, "must not be empty");
    if (key.check == nullptr) return Status();
    Status checked = key.check(value);
    return checked.ok() ? checked : KeyError(key.name, checked.message());
  }
  Status operator()(int64_t Config::*field) const {
    const int64_t value = config.*field;
    if (value < key.min) {
      return KeyError(key.name, key.min == 0 ? std::string("must not be negative")
                                             : "must be at least " + std::to_string(key.min));
    }
    if (value > key.max) return KeyError(key.name, "must be at most " + std::to_string(key.max));
    return Status();
  }
  Status operator()(std::chrono::nanoseconds Config::*field) const {
    if ((config.*field).count() > 0) return Status();
    return KeyError(key.name, "must be a positive duration");
  }
  Status operator()(bool Config::*) const { return Status(); }
};

// Parses the retention kept as text; zero or less would have every sweep delete every item.
Status SetRetention(const std::string& text, Config* config) {
  Result<std::chrono::nanoseconds> retention = ParseDuration(text);
  if (!retention.ok())
    return KeyError("retention", "is not a valid duration: " + retention.error());
  if (retention->count() <= 0) {
    return KeyError("retention", "must be longer than zero, not \"" + text + "\"");
  }
  config->Retention = *retention;
  return Status();
}

Status CheckValues(Parsing* parsing) {
  if (parsing->retention_text) {
    if (Status set = SetRetention(*parsing->retention_text, &parsing->config); !set.ok()) {
      return set;
    }
  }
  for (const ConfigKey& key : kKeys) {
    if (Status checked = std::visit(CheckField{key, parsing->config}, key.field); !checked.ok()) {
      return checked;
    }
  }
  return Status();
}

// Creates dir and any missing parents with 0755, like `mkdir -p`. Errors are left for the
// uploads to report.
void MakeDirectories(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return;
  size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    size_t parent_end = dir.find_last_not_of('/', slash);
    if (parent_end != std::string::npos) MakeDirectories(dir.substr(0, parent_end + 1));
  }
  ::mkdir(dir.c_str(), 0755);
}

// Sets a field to its key's default.
struct SetDefault {
  const ConfigKey& key;
  Config* out;

  void operator()(std::string Config::*field) const {
    out->*field = key.default_text == nullptr ? "" : key.default_text;
  }
  void operator()(int64_t Config::*field) const { out->*field = key.default_number; }
  // Every default duration is written to parse; config_test.cc holds them to it.
  void operator()(std::chrono::nanoseconds Config::*field) const {
    Result<std::chrono::nanoseconds> duration = ParseDuration(key.default_text);
    out->*field = duration.ok() ? *duration : std::chrono::nanoseconds(0);
  }
  void operator()(bool Config::*field) const { out->*field = key.default_number != 0; }
};

}  // namespace

std::span<const ConfigKey> ConfigKeys() { return kKeys; }

Result<HostPort> ParseHostPort(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return Status::Error("needs a port: \"address:port\"");
  HostPort parsed{.address = std::string(text.substr(0, colon)),
                  .port = std::string(text.substr(colon + 1))};
  const bool bracketed =
      parsed.address.size() >= 2 && parsed.address.front() == '[' && parsed.address.back() == ']';
  if (bracketed) parsed.address = parsed.address.substr(1, parsed.address.size() - 2);
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(parsed.address, ec);
  if (ec || address.is_v6() != bracketed) {
    return Status::Error("needs an IP address before the port (IPv6 in brackets)");
  }
  int64_t port = 0;
  if (!ParseInteger(parsed.port, &port) || port < 1 || port > 65535 ||
      parsed.port.find_first_not_of("0123456789") != std::string::npos) {
    return Status::Error("needs a port number from 1 to 65535 after the address");
  }
  return parsed;
}

std::string_view JsonKind(const ConfigKey& key) {
  if (std::holds_alternative<int64_t Config::*>(key.field)) return "integer";
  if (std::holds_alternative<bool Config::*>(key.field)) return "boolean";
  return "string";
}

std::string DefaultShown(const ConfigKey& key) {
  if (std::holds_alternative<int64_t Config::*>(key.field)) {
    return std::to_string(key.default_number);
  }
  if (std::holds_alternative<bool Config::*>(key.field)) {
    return key.default_number != 0 ? "true" : "false";
  }
  if (key.default_text == nullptr) return "(none)";
  return "\"" + std::string(key.default_text) + "\"";
}

Config DefaultConfig() {
  Config defaults;
  for (const ConfigKey& key : kKeys) std::visit(SetDefault{key, &defaults}, key.field);
  return defaults;
}

Result<Config> ParseConfig(std::string_view text, const Config& base) {
  Result<json::FlatDocument> document = json::ParseFlat(text);
  if (!document.ok()) return Status::Error("not valid JSON: " + document.error());
  bool null_document = document->kind == json::Kind::kNull;  // sets nothing, like {}
  if (!null_document && document->kind != json::Kind::kObject) {
    return Status::Error("not a JSON object");
  }
  Parsing parsing{.config = base, .retention_text = std::nullopt};
  for (const json::Member& member : document->members) {
    if (Status applied = ApplyMember(member, &parsing); !applied.ok()) return applied;
  }
  if (Status checked = CheckValues(&parsing); !checked.ok()) return checked;
  return std::move(parsing.config);
}

uint64_t MaxConnectionsFor(const Config& c, uint64_t descriptor_limit) {
  if (c.MaxConnections > 0) return static_cast<uint64_t>(c.MaxConnections);
  if (descriptor_limit < kReservedDescriptors + kDescriptorsPerConnection) return 1;
  return std::min(kMostDerivedConnections,
                  (descriptor_limit - kReservedDescriptors) / kDescriptorsPerConnection);
}

Result<Config> LoadConfig(std::string_view path) {
  std::string file(path);
  // Unbounded as before: the file is the operator's own.
  Result<std::string> text = ReadWholeFile(file, std::numeric_limits<size_t>::max() - 1);
  Config loaded;
  if (!text.ok()) {
    log::Line("Config file not found, using defaults.");
    loaded = DefaultConfig();
  } else {
    Result<Config> parsed = ParseConfig(*text, DefaultConfig());
    if (!parsed.ok()) return Status::Error("Config file " + file + ": " + parsed.error());
    loaded = std::move(parsed).value();
  }
  if (loaded.RedisUrl.empty()) MakeDirectories(loaded.StoragePath);
  return loaded;
}

}  // namespace tavrin::server
