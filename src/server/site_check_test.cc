/*
 * Runs FromOtherSite over one table of header combinations, each with the verdict expected. The
 * rows go from requests without marks, through direct connections, to requests relayed by a proxy.
 * Each row fills a fresh RequestHead, so no field carries over from the row before.
 */
#include "server/site_check.h"

#include <gtest/gtest.h>

namespace tavrin::server {
namespace {

// One request and its verdict. An empty string leaves the header field empty, which FromOtherSite
// treats as absent.
struct Case {
  const char* origin;
  const char* fetch_site;
  const char* host;
  bool via_trusted_proxy;
  const char* forwarded_host;
  const char* forwarded_proto;
  bool other_site;
};

TEST(FromOtherSiteTest, OnlyMarkedRequestsFromAnotherOriginAreOtherSites) {
  const Case cases[] = {
      // The command-line client and curl send neither mark.
      {"", "", "relay.example:8080", false, "", "", false},
      {"", "same-origin", "relay.example:8080", false, "", "", false},
      {"", "none", "relay.example:8080", false, "", "", false},
      {"", "cross-site", "relay.example:8080", false, "", "", true},
      {"", "Cross-Site", "relay.example:8080", false, "", "", true},
      // The page itself, served by the relay.
      {"http://relay.example:8080", "same-origin", "relay.example:8080", false, "", "", false},
      {"HTTP://Relay.Example:8080", "", "relay.example:8080", false, "", "", false},
      {"http://relay.example", "", "relay.example:80", false, "", "", false},
      {"http://relay.example:80", "", "relay.example", false, "", "", false},
      {"http://[::1]:8080", "", "[::1]:8080", false, "", "", false},
      // Another page, or the same host on another port or scheme.
      {"http://evil.example", "", "relay.example:8080", false, "", "", true},
      {"http://relay.example:8081", "", "relay.example:8080", false, "", "", true},
      {"https://relay.example:8080", "", "relay.example:8080", false, "", "", true},
      {"http://relay.example:8080.evil.example", "", "relay.example:8080", false, "", "", true},
      {"null", "", "relay.example:8080", false, "", "", true},
      {"http://relay.example:8080, http://evil.example", "", "relay.example:8080", false, "", "",
       true},
      {"http://relay.example:8080", "cross-site", "relay.example:8080", false, "", "", true},
      // Behind a TLS proxy: its forwarded host and scheme are the relay's own origin, but
      // only when the proxy is trusted.
      {"https://drop.example", "", "127.0.0.1:8080", true, "drop.example", "https", false},
      {"https://drop.example", "", "127.0.0.1:8080", true, "drop.example:443", "https", false},
      {"https://drop.example", "", "drop.example", true, "", "https", false},
      {"https://drop.example", "", "127.0.0.1:8080", false, "drop.example", "https", true},
      {"https://evil.example", "", "127.0.0.1:8080", true, "drop.example", "https", true},
      {"http://drop.example", "", "127.0.0.1:8080", true, "drop.example", "https", true},
  };
  for (const Case& c : cases) {
    http::RequestHead head;
    head.origin = c.origin;
    head.fetch_site = c.fetch_site;
    head.host = c.host;
    head.forwarded_host = c.forwarded_host;
    head.forwarded_proto = c.forwarded_proto;
    // The message spells out the row's headers, because the line number of a failure is the same
    // for every row.
    EXPECT_EQ(c.other_site, FromOtherSite(head, c.via_trusted_proxy))
        << "Origin \"" << c.origin << "\", Sec-Fetch-Site \"" << c.fetch_site << "\", Host \""
        << c.host << "\"" << (c.via_trusted_proxy ? " via a trusted proxy" : "");
  }
}

}  // namespace
}  // namespace tavrin::server
