// The relay's configuration: the one process-wide record, and how it is read from the
// JSON file named on the command line.
#pragma once

#include <chrono>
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

  // What one client may hold of the relay: limits no working client meets, so that a
  // connection cannot be kept open, nor memory held, by sending or reading nothing.
  std::string ListenAddress;  // IP address to listen on; empty: every interface
  // From the first byte of a request to the end of its head.
  std::chrono::nanoseconds HeaderTimeout = std::chrono::seconds(30);
  // Between requests on a kept connection (and before the first).
  std::chrono::nanoseconds IdleTimeout = std::chrono::seconds(120);
  // A request body or a reply that moves fewer than MinTransferBytes in any window of
  // MinTransferWindow is cut off.
  std::chrono::nanoseconds MinTransferWindow = std::chrono::seconds(60);
  int64_t MinTransferBytes = 1024;
  // A write to the client that makes no progress for this long ends the connection.
  std::chrono::nanoseconds WriteTimeout = std::chrono::seconds(60);
  // Open connections at most; past it new ones are answered 503. 0: derived from the
  // descriptor limit (MaxConnectionsFor).
  int64_t MaxConnections = 0;
  // The browser page: served at "/" and "/assets/..." only when on.
  bool WebPage = false;

  // The item store.
  bool Sync = true;  // wait for stable storage before acknowledging or delivering
  // Uploads must leave this much of the file system free: the smaller of the two.
  int64_t MinFreePercent = 5;
  int64_t MinFreeBytes = int64_t{1} << 30;
  int64_t MaxTotalBytes = 0;  // cap on the bytes of all stored items; 0: none
  int64_t MaxItems = 0;       // cap on the number of stored items; 0: none

  // Items on a Redis server instead of in StoragePath, so that several relays can share
  // them: a redis:// or unix:// URL (store/redis/url.h), empty for the storage directory.
  std::string RedisUrl;
  std::string RedisKeyPrefix = "tavrin:";  // begins every key, so deployments can share one Redis
};

// The settings used for every key the file leaves out, and when it cannot be read.
Config DefaultConfig();

// The process-wide configuration. Written only by LoadConfig during start-up, before any
// request or sweep can run; read without a lock afterwards.
extern Config config;

// Reads configuration text into a copy of base: each known key ("port", "storage_path",
// "max_file_size", "retention", "listen_address", "header_timeout", "idle_timeout",
// "min_transfer_window", "min_transfer_bytes", "write_timeout", "max_connections",
// "web_page", "sync", "min_free_percent", "min_free_bytes", "max_total_bytes", "max_items",
// "redis_url", "redis_key_prefix", matched exactly or else ignoring case; a repeated key
// takes its last value) replaces that field, unknown keys are skipped. Fails, with a
// message naming the problem, on text that is not one JSON object, a known key holding a
// value of the wrong kind (the integers must be within int64, without fraction or
// exponent), an empty port or storage_path, a retention that is not a positive duration, a
// listen_address that is neither empty nor an IP address, a time limit that is not a
// positive duration, min_transfer_bytes below 1, a negative count or size, a
// min_free_percent above 100, a redis_url that is not a Redis URL, or a redis_key_prefix
// holding "{" or "}" (which would move the keys' hash tag). Messages never repeat a
// password.
Result<Config> ParseConfig(std::string_view text, const Config& base);

// Fills `config` from the file at path: the defaults overlaid with the file's keys, or the
// defaults alone (after the log line "Config file not found, using defaults.") when the
// file cannot be read at all. A file that can be read but fails ParseConfig leaves
// `config` untouched and returns "Config file <path>: <problem>" for the caller to log
// before refusing to start. On success without a redis_url the storage directory is created with
// its parents (0755) when missing; a failure there is not reported (uploads then fail).
Status LoadConfig(std::string_view path);

// The connection cap that MaxConnections stands for, given the process's limit on open
// descriptors: MaxConnections when set, else what the descriptors allow with room for each
// connection's item file and for the relay's own.
uint64_t MaxConnectionsFor(const Config& c, uint64_t descriptor_limit);

// The request body limit that MaxFileSize stands for.
inline uint64_t BodyLimit(const Config& c) {
  return c.MaxFileSize < 0 ? 0 : static_cast<uint64_t>(c.MaxFileSize);
}

}  // namespace tavrin::server
