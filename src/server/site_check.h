// Which uploads come from a page of another web site. Browsers let any page send a form's
// worth of text to any address, so without this check every page a visitor opens could
// fill a relay on the visitor's network; they also mark such requests, which is what is
// read here. Clients that are not browsers send neither mark and are never refused.
#pragma once

#include "server/http/request_parser.h"

namespace tavrin::server {

// Whether the request was sent by a page of another site: its Sec-Fetch-Site is
// "cross-site", or it has an Origin that is not the relay's own. The relay's own origin is
// "http://" and the Host field; from a trusted proxy (via_trusted_proxy), X-Forwarded-Proto
// and X-Forwarded-Host take their places when present. Schemes and hosts compare
// regardless of case, and a default port (80, 443) written or left out is the same.
bool FromOtherSite(const http::RequestHead& head, bool via_trusted_proxy);

}  // namespace tavrin::server
