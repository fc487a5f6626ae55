/*
 * Turns a Redis URL into the addresses and options of a single server, a Cluster or a set of
 * Sentinels, and back into text with the password masked. The scheme picks a parser, which cuts
 * its text at the first "/" where a path is allowed, takes the user information off the front and
 * reads what is left as hosts. The helpers fill in an address passed to them and leave alone what
 * the URL does not mention, so defaults set beforehand survive. The first error ends the parsing
 * and is returned.
 */
#include "store/redis/url.h"

#include <charconv>

#include "common/escaping.h"

namespace tavrin::store::redis {
namespace {

constexpr std::string_view kTcpScheme = "redis://";
constexpr std::string_view kUnixScheme = "unix://";
constexpr std::string_view kClusterScheme = "redis+cluster://";
constexpr std::string_view kSentinelScheme = "redis+sentinel://";
constexpr uint16_t kSentinelPort = 26379;
constexpr std::string_view kDbParameter = "db=";
constexpr int kHighestDb = 1 << 20;  // far above any server's "databases" setting

template <typename Number>
bool ParseDecimal(std::string_view text, Number* value) {
  // The whole text has to be the number: "63x" fails because parsing stops before the end, and
  // 70000 fails for a 16-bit port as out of range. A minus sign is accepted for signed types, so
  // callers check the lower bound.
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, error] = std::from_chars(text.data(), end, *value);
  return error == std::errc() && ptr == end;
}

bool HasControlByte(std::string_view text) {
  // Taken as unsigned, or the bytes of UTF-8 text from 0x80 up could compare as negative and be
  // refused.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

Status ParseUserInfo(std::string_view info, RedisAddress* out) {
  // The first colon splits, so a password may hold more of them: "u:a:b" is user "u" with password
  // "a:b". Without a colon the whole text is the user.
  size_t colon = info.find(':');
  std::string_view user = info.substr(0, colon);
  if (!PercentDecode(user, &out->user)) return Status::Error("user is badly percent-encoded");
  // Checked after decoding, so that an encoded line break such as "%0A" is caught too.
  if (HasControlByte(out->user)) return Status::Error("user holds a control character");
  if (colon != std::string_view::npos && !PercentDecode(info.substr(colon + 1), &out->password)) {
    return Status::Error("password is badly percent-encoded");
  }
  return Status();
}

Status ParseHostPort(std::string_view authority, RedisAddress* out) {
  std::string_view port;
  // Brackets keep the colons of an IPv6 host apart from the port's: "[::1]:6380" gives host "::1"
  // and leaves ":6380" to be read as the port.
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return Status::Error("IPv6 host lacks its \"]\"");
    out->host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return Status::Error("junk after the host");
    if (!after.empty()) port = after.substr(1);
    if (after == ":") return Status::Error("port is empty");
  } else {
    size_t colon = authority.rfind(':');
    out->host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return Status::Error("port is empty");
    }
  }
  if (out->host.empty()) return Status::Error("host is empty");
  if (HasControlByte(out->host)) return Status::Error("host holds a control character");
  // Without a port in the text, out->port keeps the value the caller put there.
  if (!port.empty() && (!ParseDecimal(port, &out->port) || out->port == 0)) {
    return Status::Error("port is not a number within 1..65535");
  }
  return Status();
}

// The last "@" of authority ends the user information: a password may hold "@" unencoded.
// Leaves authority with the rest.
Status TakeUserInfo(std::string_view* authority, RedisAddress* out) {
  size_t at = authority->rfind('@');
  if (at == std::string_view::npos) return Status();
  if (Status s = ParseUserInfo(authority->substr(0, at), out); !s.ok()) return s;
  authority->remove_prefix(at + 1);
  return Status();
}

Status ParseDb(std::string_view db, RedisAddress* out) {
  if (!db.empty() && (!ParseDecimal(db, &out->db) || out->db < 0 || out->db > kHighestDb)) {
    return Status::Error("database is not a number of 0 or more");
  }
  return Status();
}

Result<RedisAddress> ParseTcp(std::string_view rest) {
  RedisAddress address;
  // The first "/" ends the authority before the user information is looked for, so a "/" in a
  // password must be written "%2F".
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (Status s = TakeUserInfo(&authority, &address); !s.ok()) return s;
  if (Status s = ParseHostPort(authority, &address); !s.ok()) return s;
  if (slash != std::string_view::npos) {
    if (Status s = ParseDb(rest.substr(slash + 1), &address); !s.ok()) return s;
  }
  return address;
}

// "[user[:password]@]/path[?db=N]": the authority is what comes before the path's first
// "/", and holds nothing but the user information.
Result<RedisAddress> ParseUnix(std::string_view rest) {
  RedisAddress address;
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return Status::Error("socket path is not absolute");
  std::string_view authority = rest.substr(0, slash);
  if (Status s = TakeUserInfo(&authority, &address); !s.ok()) return s;
  if (!authority.empty()) return Status::Error("socket path is not absolute");
  std::string_view path = rest.substr(slash);
  size_t question = path.find('?');
  if (question != std::string_view::npos) {
    std::string_view query = path.substr(question + 1);
    path = path.substr(0, question);
    if (!query.starts_with(kDbParameter)) return Status::Error("query is not \"db=<number>\"");
    if (Status s = ParseDb(query.substr(kDbParameter.size()), &address); !s.ok()) return s;
  }
  if (path == "/") return Status::Error("socket path is empty");
  if (HasControlByte(path)) return Status::Error("socket path holds a control character");
  address.host.clear();
  address.socket_path = path;
  return address;
}

// "[user[:password]@]host[:port][,host[:port]...]": the user information, whose last "@"
// ends it, holds for every node.
Status ParseNodes(std::string_view rest, const RedisAddress& common, RedisSetup* setup) {
  for (;;) {
    size_t comma = rest.find(',');
    // Each node starts as a copy of common, so it gets the shared user information, and the
    // default port where it names none. An empty item, as after a trailing comma, fails for want
    // of a host.
    RedisAddress node = common;
    if (Status s = ParseHostPort(rest.substr(0, comma), &node); !s.ok()) return s;
    setup->nodes.push_back(std::move(node));
    if (comma == std::string_view::npos) return Status();
    rest.remove_prefix(comma + 1);
  }
}

Result<RedisSetup> ParseCluster(std::string_view rest) {
  // Looked for in the whole text, user information included, so here too a "/" in a password has
  // to be percent-encoded.
  if (rest.find('/') != std::string_view::npos) {
    return Status::Error("a cluster URL has no path (a Cluster has only database 0)");
  }
  RedisAddress common;
  // Also removes the user information from rest, which must hold just the node list when
  // ParseNodes gets it.
  if (Status s = TakeUserInfo(&rest, &common); !s.ok()) return s;
  RedisSetup setup;
  setup.cluster = true;
  if (Status s = ParseNodes(rest, common, &setup); !s.ok()) return s;
  return setup;
}

// "[user[:password]@]host[:port][,host[:port]...]/master-name[/db]"
Result<RedisSetup> ParseSentinel(std::string_view rest) {
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return Status::Error("master name is missing");
  std::string_view authority = rest.substr(0, slash), path = rest.substr(slash + 1);
  RedisAddress common;
  // Set before the nodes are copied from common. From "h1,h2:6000/mymaster/2", h1 gets port 26379
  // and h2 port 6000, and both carry database 2, which is meant for the master.
  common.port = kSentinelPort;
  if (Status s = TakeUserInfo(&authority, &common); !s.ok()) return s;
  size_t db_slash = path.find('/');
  if (db_slash != std::string_view::npos) {
    if (Status s = ParseDb(path.substr(db_slash + 1), &common); !s.ok()) return s;
    path = path.substr(0, db_slash);
  }
  RedisSetup setup;
  // Decoded only after the path was split, so a name may itself hold a "/" written as "%2F".
  if (!PercentDecode(path, &setup.master_name) || setup.master_name.empty() ||
      HasControlByte(setup.master_name)) {
    return Status::Error("master name is missing or malformed");
  }
  if (Status s = ParseNodes(authority, common, &setup); !s.ok()) return s;
  return setup;
}

// "user:***@" when there is user information to show.
std::string RedactedUserInfo(const RedisAddress& address) {
  // A password without a user shows as ":***@", and a user without a password as "user@".
  if (address.user.empty() && address.password.empty()) return "";
  return address.user + (address.password.empty() ? "" : ":***") + "@";
}

}  // namespace

// Accepts single servers only: the Cluster and Sentinel schemes match neither prefix and end in
// the error.
Result<RedisAddress> ParseRedisUrl(std::string_view url) {
  if (url.starts_with(kTcpScheme)) return ParseTcp(url.substr(kTcpScheme.size()));
  if (url.starts_with(kUnixScheme)) return ParseUnix(url.substr(kUnixScheme.size()));
  return Status::Error("not a redis://, unix://, redis+cluster:// or redis+sentinel:// URL");
}

Result<RedisSetup> ParseRedisSetup(std::string_view url) {
  if (url.starts_with(kClusterScheme)) return ParseCluster(url.substr(kClusterScheme.size()));
  if (url.starts_with(kSentinelScheme)) return ParseSentinel(url.substr(kSentinelScheme.size()));
  Result<RedisAddress> address = ParseRedisUrl(url);
  // The two results hold different types, so the status alone is passed on.
  if (!address.ok()) return address.status();
  RedisSetup setup;
  setup.nodes.push_back(std::move(address).value());
  return setup;
}

std::string HostPort(const RedisAddress& address) {
  // A colon in the host marks IPv6, which needs brackets so that the last colon is the port's.
  // NodeWatch also uses this text as the key of its clients, so one server must yield one
  // spelling.
  bool ipv6 = address.host.find(':') != std::string::npos;
  std::string text = ipv6 ? "[" + address.host + "]" : address.host;
  return text + ':' + std::to_string(address.port);
}

std::string Redacted(const RedisAddress& address) {
  // A socket path takes precedence; host and port are then left out.
  if (!address.socket_path.empty()) {
    std::string url = std::string(kUnixScheme) + RedactedUserInfo(address) + address.socket_path;
    if (address.db != 0) url += "?db=" + std::to_string(address.db);
    return url;
  }
  std::string url = std::string(kTcpScheme) + RedactedUserInfo(address) + HostPort(address);
  if (address.db != 0) url += '/' + std::to_string(address.db);
  return url;
}

std::string Redacted(const RedisSetup& setup) {
  // ParseSentinel refuses an empty master name, so a name that is set tells a Sentinel setup from
  // the others.
  const bool sentinel = !setup.master_name.empty();
  if (!setup.cluster && !sentinel) {
    return setup.nodes.empty() ? "" : Redacted(setup.nodes.front());
  }
  std::string url(sentinel ? kSentinelScheme : kClusterScheme);
  for (const RedisAddress& node : setup.nodes) {
    // The nodes share their user information, so it is written once, before the first; the later
    // ones get a comma instead, as in "u:***@h1:26379,h2:26379".
    url += (&node == &setup.nodes.front() ? RedactedUserInfo(node) : ",") + HostPort(node);
  }
  if (!sentinel) return url;
  url += '/' + PercentEscapeLoose(setup.master_name);
  // The first node's database stands for all, since the parser gives every node the same one.
  // Database 0 is left out.
  if (!setup.nodes.empty() && setup.nodes.front().db != 0) {
    url += '/' + std::to_string(setup.nodes.front().db);
  }
  return url;
}

}  // namespace tavrin::store::redis
