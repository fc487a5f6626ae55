// Which proxy, if any, a request goes through, from the usual environment variables.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tavrin::client {

// Looks an environment variable up; nullptr when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

struct ProxyChoice {
  std::string proxy;     // proxy URL; empty for a direct connection
  std::string no_proxy;  // hosts that bypass the proxy, comma-separated, matched by the transport
};

// HTTP_PROXY (for http) or HTTPS_PROXY (for https), then NO_PROXY, each upper-case first and
// then lower-case, empty values counting as unset. A request to the local machine (localhost,
// 127.0.0.0/8, ::1) always goes direct. `host` may carry IPv6 brackets.
ProxyChoice ChooseProxy(std::string_view scheme, std::string_view host, const EnvLookup& env);

// Whether host names the local machine: "localhost" in any case, or a loopback address.
bool IsLoopbackHost(std::string_view host);

}  // namespace tavrin::client
