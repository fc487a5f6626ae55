#include "server/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "common/json.h"
#include "common/log.h"
#include "server/duration.h"
#include "server/redis/url.h"

namespace tavrin::server {

Config config;

namespace {

constexpr std::string_view kPortKey = "port";
constexpr std::string_view kStorageKey = "storage_path";
constexpr std::string_view kMaxSizeKey = "max_file_size";
constexpr std::string_view kRetentionKey = "retention";
constexpr std::string_view kWebPageKey = "web_page";
constexpr std::string_view kRedisUrlKey = "redis_url";
constexpr std::string_view kRedisPrefixKey = "redis_key_prefix";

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
  std::string* text_field = nullptr;
  if (json::NameSelects(member.name, kPortKey)) text_field = &out->Port;
  if (json::NameSelects(member.name, kStorageKey)) text_field = &out->StoragePath;
  if (json::NameSelects(member.name, kRetentionKey)) text_field = &out->Retention;
  if (json::NameSelects(member.name, kRedisUrlKey)) text_field = &out->RedisUrl;
  if (json::NameSelects(member.name, kRedisPrefixKey)) text_field = &out->RedisKeyPrefix;
  if (text_field != nullptr) {
    if (member.kind != json::Kind::kString) return WrongKind(member, "a string");
    // An empty URL would silently mean the storage directory: say so instead.
    if (text_field == &out->RedisUrl && member.value.empty()) {
      return Status::Error("\"" + member.name + "\" must not be empty");
    }
    *text_field = member.value;
    return Status();
  }
  if (json::NameSelects(member.name, kMaxSizeKey)) {
    if (member.kind != json::Kind::kNumber || !ParseInteger(member.value, &out->MaxFileSize)) {
      return WrongKind(member, "an integer within the signed 64-bit range");
    }
  }
  if (json::NameSelects(member.name, kWebPageKey)) {
    if (member.kind != json::Kind::kBool) return WrongKind(member, "true or false");
    out->WebPage = member.value == "true";
  }
  return Status();  // a member that names no field
}

// A key's hash tag is its first "{...}": braces in the prefix would take its place.
Status CheckRedisValues(const Config& c) {
  if (c.RedisKeyPrefix.find_first_of("{}") != std::string::npos) {
    return Status::Error("\"redis_key_prefix\" must not hold \"{\" or \"}\"");
  }
  if (c.RedisUrl.empty()) return Status();
  if (Result<redis::RedisAddress> address = redis::ParseRedisUrl(c.RedisUrl); !address.ok()) {
    return Status::Error("\"redis_url\" is not a Redis URL: " + address.error());
  }
  return Status();
}

Status CheckValues(const Config& c) {
  if (c.Port.empty()) return Status::Error("\"port\" must not be empty");
  if (c.StoragePath.empty()) return Status::Error("\"storage_path\" must not be empty");
  if (Result<std::chrono::nanoseconds> retention = ParseDuration(c.Retention); !retention.ok()) {
    return Status::Error("\"retention\" is not a valid duration: " + retention.error());
  }
  return CheckRedisValues(c);
}

// Reads a whole file; false on any failure.
bool ReadWholeFile(const std::string& path, std::string* text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char chunk[16384];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text->append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return n == 0;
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

}  // namespace

Config DefaultConfig() {
  Config defaults;
  defaults.Port = "8080";
  defaults.StoragePath = "./uploads";
  defaults.MaxFileSize = 10485760;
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

Status LoadConfig(std::string_view path) {
  std::string file(path);
  std::string text;
  if (!ReadWholeFile(file, &text)) {
    log::Line("Config file not found, using defaults.");
    config = DefaultConfig();
  } else {
    Result<Config> parsed = ParseConfig(text, DefaultConfig());
    if (!parsed.ok()) return Status::Error("Config file " + file + ": " + parsed.error());
    config = std::move(parsed).value();
  }
  if (config.RedisUrl.empty()) MakeDirectories(config.StoragePath);
  return Status();
}

}  // namespace tavrin::server
