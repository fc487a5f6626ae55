// Where the relay's Redis is, as written in its configuration: one server,
// "redis://[user[:password]@]host[:port][/db]" or
// "unix://[user[:password]@]/path/to/redis.sock[?db=N]" (a socket path cannot hold "?"),
// a Redis Cluster, "redis+cluster://[user[:password]@]host[:port][,host[:port]...]"
// naming a few of its nodes to learn the others from, or a master that Sentinels watch,
// "redis+sentinel://[user[:password]@]host[:port][,host[:port]...]/master-name[/db]" naming
// the Sentinels (port 26379 unless given; the user and password are the master's).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

struct RedisSetup {
  bool cluster = false;
  std::string master_name;  // set for Sentinels: the name they know the master by
  // One server; a Cluster's seed nodes, each with the same user and password and no
  // database (a Cluster has only database 0); or the Sentinels, each with the master's
  // user, password and database.
  std::vector<RedisAddress> nodes;
};

// Parses a URL of any of the three forms, failing as ParseRedisUrl does.
Result<RedisSetup> ParseRedisSetup(std::string_view url);

// The address as it may be shown in a log line or the banner: the URL with any password
// replaced by "***".
std::string Redacted(const RedisAddress& address);
// "host:port" of a TCP address, with an IPv6 host in brackets.
std::string HostPort(const RedisAddress& address);
std::string Redacted(const RedisSetup& setup);

}  // namespace tavrin::store::redis
