/*
 * Decides from a request's headers whether another site's page sent it. The Origin and the relay's
 * own scheme and host are both brought to one canonical form, and those strings are compared.
 */
#include "server/site_check.h"

#include <boost/beast/core/string.hpp>
#include <string>
#include <string_view>

namespace tavrin::server {
namespace {

void AppendLower(std::string_view text, std::string* out) {
  for (char c : text) out->push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
}

// scheme "://" host, in lower case and without the scheme's default port.
std::string CanonicalOrigin(std::string_view scheme, std::string_view host) {
  std::string origin;
  AppendLower(scheme, &origin);
  // Chosen while origin still holds the lowered scheme alone; other schemes have no port to strip.
  const std::string_view default_port = origin == "http" ? ":80" : origin == "https" ? ":443" : "";
  origin.append("://");
  AppendLower(host, &origin);
  // The colon is part of the suffix, so ":80" is cut from "relay.example:80" but
  // "relay.example:8080" stays whole.
  if (!default_port.empty() && origin.ends_with(default_port)) {
    origin.resize(origin.size() - default_port.size());
  }
  return origin;
}

}  // namespace

bool FromOtherSite(const http::RequestHead& head, bool via_trusted_proxy) {
  // Comes before the Origin check, so this mark refuses even a request whose Origin matches.
  if (boost::beast::iequals(head.fetch_site, "cross-site")) return true;
  if (head.origin.empty()) return false;
  std::string_view scheme = "http";
  std::string_view host = head.host;
  // Without a trusted proxy these fields are ignored, since any client can write them.
  if (via_trusted_proxy && !head.forwarded_proto.empty()) scheme = head.forwarded_proto;
  if (via_trusted_proxy && !head.forwarded_host.empty()) host = head.forwarded_host;
  const size_t separator = head.origin.find("://");
  if (separator == std::string::npos) return true;  // "null", or no origin at all
  return CanonicalOrigin(std::string_view(head.origin).substr(0, separator),
                         std::string_view(head.origin).substr(separator + 3)) !=
         CanonicalOrigin(scheme, host);
}

}  // namespace tavrin::server
