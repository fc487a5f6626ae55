// Where a Redis server is, as written in the relay's configuration:
// "redis://[user[:password]@]host[:port][/db]" or
// "unix://[user[:password]@]/path/to/redis.sock[?db=N]" (a socket path cannot hold "?").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/status.h"

namespace tavrin::store::redis {

struct RedisAddress {
  std::string host;         // TCP: a name, an IPv4 address, or an IPv6 address without brackets
  uint16_t port = 6379;     // TCP
  std::string socket_path;  // set for a Unix socket; host is then empty
  std::string user;         // empty: the default user
  std::string password;     // empty: no AUTH
  int db = 0;               // SELECTed when not 0
};

// Parses a URL of either form. User and password may be percent-encoded. Fails with a
// message that never repeats the password ("port is not a number within 1..65535").
Result<RedisAddress> ParseRedisUrl(std::string_view url);

// The address as it may be shown in a log line or the banner: the URL with any password
// replaced by "***".
std::string Redacted(const RedisAddress& address);

}  // namespace tavrin::store::redis
