// URLs as the client's requests use them: reading the URL the user typed, resolving a
// redirect's Location against it, and naming a URL in a failure message.
#pragma once

#include <string>
#include <string_view>

#include "common/status.h"

namespace tavrin::client {

struct RequestUrl {
  std::string text;    // the URL to request
  std::string scheme;  // lower case; may be one the client cannot use
  std::string host;    // as written in the URL, IPv6 brackets kept; empty without a scheme
};

// Reads an absolute URL as typed, path kept exactly (no dot-segment removal). Fails only when
// the text cannot be read as a URL at all: a control character, a leading ":", a first path
// segment holding a colon where no scheme precedes it ("127.0.0.1:8080/upload"), or what the
// URL parser refuses. A text without a scheme reads as a URL with an empty scheme.
Result<RequestUrl> ParseRequestUrl(std::string_view text);

// Succeeds for the http and https schemes; otherwise `unsupported protocol scheme "ftp"`.
Status CheckScheme(const RequestUrl& url);

// The URL a redirect leads to: `location` resolved against `base` (RFC 3986 reference
// resolution). Fails with `failed to parse Location header "<location>": <why>`.
Result<RequestUrl> ResolveLocation(const RequestUrl& base, std::string_view location);

// Refuses a redirect from https to plain http: the URL carries the item ID, which must not
// cross the network in the clear once the user asked for TLS.
Status CheckRedirect(const RequestUrl& from, const RequestUrl& to);

// `<op> "<url>": <description>`, the URL in double quotes with backslash escapes for quotes,
// backslashes and control characters: the form of every transport failure the user sees.
std::string RequestFailure(std::string_view op, std::string_view url, std::string_view description);

}  // namespace tavrin::client
