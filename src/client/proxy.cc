/*
 * Chooses the proxy for a request through the caller's variable lookup. ChooseProxy asks
 * IsLoopbackHost first, so a local host causes no lookup, and the exemption list is read only once
 * a proxy is found.
 */
#include "client/proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

namespace tavrin::client {
namespace {

// The first of the two names that is set and not empty.
std::string FirstSet(const EnvLookup& env, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = env(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.size() == 9 && strncasecmp(host.data(), "localhost", 9) == 0) return true;
  std::string text(host);
  in_addr v4;
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // A mapped address keeps its IPv4 octets in bytes 12 to 15.
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

ProxyChoice ChooseProxy(std::string_view scheme, std::string_view host, const EnvLookup& env) {
  if (IsLoopbackHost(host)) return {};
  ProxyChoice choice;
  choice.proxy = scheme == "https" ? FirstSet(env, "HTTPS_PROXY", "https_proxy")
                                   : FirstSet(env, "HTTP_PROXY", "http_proxy");
  if (!choice.proxy.empty()) choice.no_proxy = FirstSet(env, "NO_PROXY", "no_proxy");
  return choice;
}

}  // namespace tavrin::client
