#include "server/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <limits>

#include "common/base64.h"
#include "common/duration.h"
#include "common/file_io.h"
#include "common/json.h"
#include "common/log.h"
#include "crypto/envelope.h"
#include "store/redis/url.h"

namespace tavrin::server {

Config config;

namespace {

constexpr std::string_view kPortKey = "port";
constexpr std::string_view kStorageKey = "storage_path";
constexpr std::string_view kMaxSizeKey = "max_file_size";
constexpr std::string_view kRetentionKey = "retention";
constexpr std::string_view kListenAddressKey = "listen_address";
constexpr std::string_view kRedisUrlKey = "redis_url";
constexpr std::string_view kRedisPrefixKey = "redis_key_prefix";

// A configuration key and the field it fills: one table per kind of value.
template <typename T>
struct FieldKey {
  std::string_view name;
  T Config::*field;
};

constexpr FieldKey<std::string> kTextKeys[] = {
    {kPortKey, &Config::Port},           {kStorageKey, &Config::StoragePath},
    {kRetentionKey, &Config::Retention}, {kListenAddressKey, &Config::ListenAddress},
    {kRedisUrlKey, &Config::RedisUrl},   {kRedisPrefixKey, &Config::RedisKeyPrefix},
};
constexpr FieldKey<std::chrono::nanoseconds> kDurationKeys[] = {
    {"header_timeout", &Config::HeaderTimeout},
    {"idle_timeout", &Config::IdleTimeout},
    {"min_transfer_window", &Config::MinTransferWindow},
    {"write_timeout", &Config::WriteTimeout},
};
constexpr FieldKey<int64_t> kIntegerKeys[] = {
    {kMaxSizeKey, &Config::MaxFileSize},
    {"min_transfer_bytes", &Config::MinTransferBytes},
    {"max_connections", &Config::MaxConnections},
    {"min_free_percent", &Config::MinFreePercent},
    {"min_free_bytes", &Config::MinFreeBytes},
    {"max_total_bytes", &Config::MaxTotalBytes},
    {"max_items", &Config::MaxItems},
};
constexpr FieldKey<bool> kSwitchKeys[] = {
    {"web_page", &Config::WebPage},
    {"sync", &Config::Sync},
};

// The field a member's name selects in one table, or null.
template <typename T, size_t N>
T* SelectedField(const FieldKey<T> (&keys)[N], const std::string& name, Config* out) {
  for (const FieldKey<T>& key : keys) {
    if (json::NameSelects(name, key.name)) return &(out->*key.field);
  }
  return nullptr;
}

// Descriptors kept aside from the connection cap for the listening socket, the log, the
// sweep and the files of items being closed in the background.
constexpr uint64_t kReservedDescriptors = 64;
// A connection holds its socket and, while it moves an item, the item's file.
constexpr uint64_t kDescriptorsPerConnection = 2;

Status WrongKind(const json::Member& member, std::string_view expected) {
  return Status::Error("\"" + member.name + "\" must be " + std::string(expected));
}

// A JSON number written as a plain integer ("-12", never "1.0" or "1e3") that fits int64.
bool ParseInteger(std::string_view text, int64_t* value) {
  if (text.find_first_of(".eE") != std::string_view::npos) return false;
  const char* end = text.data() + text.size();
  auto [ptr, error] = std::from_chars(text.data(), end, *value);
  return error == std::errc() && ptr == end;
}

Status ApplyMember(const json::Member& member, Config* out) {
  // JSON decoders read null into a scalar field as "no value": the field keeps what it had.
  if (member.kind == json::Kind::kNull) return Status();
  if (std::string* text = SelectedField(kTextKeys, member.name, out)) {
    if (member.kind != json::Kind::kString) return WrongKind(member, "a string");
    // An empty URL would silently mean the storage directory: say so instead.
    if (text == &out->RedisUrl && member.value.empty()) {
      return Status::Error("\"" + member.name + "\" must not be empty");
    }
    *text = member.value;
    return Status();
  }
  if (int64_t* integer = SelectedField(kIntegerKeys, member.name, out)) {
    if (member.kind != json::Kind::kNumber || !ParseInteger(member.value, integer)) {
      return WrongKind(member, "an integer within the signed 64-bit range");
    }
    return Status();
  }
  if (std::chrono::nanoseconds* field = SelectedField(kDurationKeys, member.name, out)) {
    if (member.kind != json::Kind::kString) return WrongKind(member, "a string");
    Result<std::chrono::nanoseconds> duration = ParseDuration(member.value);
    if (!duration.ok()) {
      return Status::Error("\"" + member.name + "\" is not a valid duration: " + duration.error());
    }
    *field = *duration;
    return Status();
  }
  if (bool* on = SelectedField(kSwitchKeys, member.name, out)) {
    if (member.kind != json::Kind::kBool) return WrongKind(member, "true or false");
    *on = member.value == "true";
    return Status();
  }
  return Status();  // a member that names no field
}

// A key's hash tag is its first "{...}": braces in the prefix would take its place.
Status CheckRedisValues(const Config& c) {
  if (c.RedisKeyPrefix.find_first_of("{}") != std::string::npos) {
    return Status::Error("\"redis_key_prefix\" must not hold \"{\" or \"}\"");
  }
  if (c.RedisUrl.empty()) return Status();
  if (Result<store::redis::RedisAddress> address = store::redis::ParseRedisUrl(c.RedisUrl);
      !address.ok()) {
    return Status::Error("\"redis_url\" is not a Redis URL: " + address.error());
  }
  return Status();
}

// "\"<key>\" <problem>", built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on
// "\"" + string.
Status KeyError(std::string_view key, std::string_view problem) {
  std::string message = "\"";
  message.append(key).append("\" ").append(problem);
  return Status::Error(std::move(message));
}

Status CheckLimits(const Config& c) {
  if (!c.ListenAddress.empty()) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(c.ListenAddress, ec);
    if (ec) return Status::Error("\"listen_address\" is not an IP address");
  }
  for (const auto& key : kDurationKeys) {
    if ((c.*key.field).count() <= 0) return KeyError(key.name, "must be a positive duration");
  }
  if (c.MinTransferBytes < 1) return Status::Error("\"min_transfer_bytes\" must be at least 1");
  for (auto [key, value] :
       {std::pair{"max_connections", c.MaxConnections},
        std::pair{"min_free_percent", c.MinFreePercent},
        std::pair{"min_free_bytes", c.MinFreeBytes}, std::pair{"max_total_bytes", c.MaxTotalBytes},
        std::pair{"max_items", c.MaxItems}}) {
    if (value < 0) return KeyError(key, "must not be negative");
  }
  if (c.MinFreePercent > 100) return Status::Error("\"min_free_percent\" must be at most 100");
  return Status();
}

Status CheckValues(const Config& c) {
  if (c.Port.empty()) return Status::Error("\"port\" must not be empty");
  if (c.StoragePath.empty()) return Status::Error("\"storage_path\" must not be empty");
  Result<std::chrono::nanoseconds> retention = ParseDuration(c.Retention);
  if (!retention.ok()) {
    return Status::Error("\"retention\" is not a valid duration: " + retention.error());
  }
  // Zero or less would have every sweep delete every item.
  if (retention->count() <= 0) {
    return Status::Error("\"retention\" must be longer than zero, not \"" + c.Retention + "\"");
  }
  if (Status limits = CheckLimits(c); !limits.ok()) return limits;
  return CheckRedisValues(c);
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

// The largest envelope `send` makes: the largest file it takes (10 MiB), under a name of
// the longest length a file system allows (255 bytes), every byte of which the payload
// record may quote as a six-character \u escape; sealed, then base64 with padding. A
// default relay therefore takes every file a default client sends.
constexpr size_t kLargestSentFile = 10485760;
constexpr size_t kLongestQuotedName = 2 + 6 * 255;
constexpr size_t kLargestPayload = std::string_view("{\"filename\":").size() + kLongestQuotedName +
                                   std::string_view(",\"data\":\"").size() +
                                   base64::EncodedLength(kLargestSentFile) +
                                   std::string_view("\"}").size();
constexpr int64_t kLargestEnvelope =
    base64::EncodedLength(kLargestPayload + crypto::kSealedOverhead);
static_assert(kLargestEnvelope == 18643468);

}  // namespace

Config DefaultConfig() {
  Config defaults;  // the defaults of the limits and the store's keys are in the record itself
  defaults.Port = "8080";
  defaults.StoragePath = "./uploads";
  defaults.MaxFileSize = kLargestEnvelope;
  defaults.Retention = "24h";
  return defaults;
}

Result<Config> ParseConfig(std::string_view text, const Config& base) {
  Result<json::FlatDocument> document = json::ParseFlat(text);
  if (!document.ok()) return Status::Error("not valid JSON: " + document.error());
  bool null_document = document->kind == json::Kind::kNull;  // sets nothing, like {}
  if (!null_document && document->kind != json::Kind::kObject) {
    return Status::Error("not a JSON object");
  }
  Config parsed = base;
  for (const json::Member& member : document->members) {
    if (Status applied = ApplyMember(member, &parsed); !applied.ok()) return applied;
  }
  if (Status checked = CheckValues(parsed); !checked.ok()) return checked;
  return parsed;
}

uint64_t MaxConnectionsFor(const Config& c, uint64_t descriptor_limit) {
  if (c.MaxConnections > 0) return static_cast<uint64_t>(c.MaxConnections);
  if (descriptor_limit < kReservedDescriptors + kDescriptorsPerConnection) return 1;
  return (descriptor_limit - kReservedDescriptors) / kDescriptorsPerConnection;
}

Status LoadConfig(std::string_view path) {
  std::string file(path);
  // Unbounded as before: the file is the operator's own.
  Result<std::string> text = ReadWholeFile(file, std::numeric_limits<size_t>::max() - 1);
  if (!text.ok()) {
    log::Line("Config file not found, using defaults.");
    config = DefaultConfig();
  } else {
    Result<Config> parsed = ParseConfig(*text, DefaultConfig());
    if (!parsed.ok()) return Status::Error("Config file " + file + ": " + parsed.error());
    config = std::move(parsed).value();
  }
  if (config.RedisUrl.empty()) MakeDirectories(config.StoragePath);
  return Status();
}

}  // namespace tavrin::server
