// The relay's configuration: the one process-wide record, and how it is read from the
// JSON file named on the command line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/status.h"

namespace tavrin::server {

struct Config {
  std::string Port;         // TCP port, as text; the listen address is ":" + Port
  std::string StoragePath;  // directory holding one file per item
  int64_t MaxFileSize = 0;  // largest upload body in bytes; a negative value counts as 0
  std::string Retention;    // duration text: age after which the sweep deletes an item

  // The browser page: served at "/" and "/assets/..." only when on.
  bool WebPage = false;

  // Items on a Redis server instead of in StoragePath, so that several relays can share
  // them: a redis:// or unix:// URL (server/redis/url.h), empty for the storage directory.
  std::string RedisUrl;
  std::string RedisKeyPrefix = "tavrin:";  // begins every key, so deployments can share one Redis
};

// The settings used for every key the file leaves out, and when it cannot be read.
Config DefaultConfig();

// The process-wide configuration. Written only by LoadConfig during start-up, before any
// request or sweep can run; read without a lock afterwards.
extern Config config;

// Reads configuration text into a copy of base: each known key ("port", "storage_path",
// "max_file_size", "retention", "redis_url", "redis_key_prefix", matched exactly or else ignoring
// case; a repeated key takes its last value) replaces that field, unknown keys are skipped. Fails,
// with a message naming the problem, on text that is not one JSON object, a known key holding a
// value of the wrong kind (max_file_size must be an integer within int64, without fraction
// or exponent), an empty port or storage_path, a retention that is not duration text, a
// redis_url that is not a Redis URL, or a redis_key_prefix holding "{" or "}" (which would
// move the keys' hash tag). Messages never repeat a password.
Result<Config> ParseConfig(std::string_view text, const Config& base);

// Fills `config` from the file at path: the defaults overlaid with the file's keys, or the
// defaults alone (after the log line "Config file not found, using defaults.") when the
// file cannot be read at all. A file that can be read but fails ParseConfig leaves
// `config` untouched and returns "Config file <path>: <problem>" for the caller to log
// before refusing to start. On success without a redis_url the storage directory is created with
// its parents (0755) when missing; a failure there is not reported (uploads then fail).
Status LoadConfig(std::string_view path);

// The request body limit that MaxFileSize stands for.
inline uint64_t BodyLimit(const Config& c) {
  return c.MaxFileSize < 0 ? 0 : static_cast<uint64_t>(c.MaxFileSize);
}

}  // namespace tavrin::server
