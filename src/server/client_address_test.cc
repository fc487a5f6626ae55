/*
 * Checks address lists, the choice of the client behind proxies, and grouping, mostly by running
 * tables of cases through one loop. Ip and Prefixes turn the literals into values, and the
 * expected clients are compared as addresses, not as text. Failure messages name the case, since
 * one check serves a whole table.
 */
#include "server/client_address.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrin::server {
namespace {

IpAddress Ip(const char* text) { return boost::asio::ip::make_address(text); }

AddressPrefixes Prefixes(const char* text) {
  Result<AddressPrefixes> parsed = AddressPrefixes::Parse(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << parsed.error();
  // The failure above is already recorded; an empty list lets the test run on without reading a
  // missing value.
  return parsed.ok() ? *parsed : AddressPrefixes();
}

TEST(AddressPrefixesTest, HoldsWhatItsEntriesCover) {
  struct Case {
    const char* list;
    const char* address;
    bool held;
  };
  const Case cases[] = {
      {"192.0.2.7", "192.0.2.7", true},
      {"192.0.2.7", "192.0.2.8", false},
      {"192.0.2.7", "::ffff:192.0.2.7", true},  // the same address on a dual-stack socket
      {"::ffff:192.0.2.7", "192.0.2.7", true},
      {"10.0.0.0/8", "10.255.1.2", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"10.0.0.0/8", "::ffff:10.1.1.1", true},
      {"10.0.0.0/8", "::a00:1", false},  // IPv4-compatible, not mapped: another address
      {"192.0.2.128/25", "192.0.2.127", false},
      {"192.0.2.128/25", "192.0.2.200", true},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "2001:db8::1", false},
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/33", "2001:db8:8000::1", false},
      {"::/0", "2001:db8::1", true},
      {"::1", "::1", true},
      {"::1", "127.0.0.1", false},
      {"127.0.0.1,  ::1\t10.0.0.0/8,", "10.9.9.9", true},
      {"", "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.held, Prefixes(c.list).Contains(Ip(c.address))) << c.list << " / " << c.address;
  }
}

TEST(AddressPrefixesTest, RefusesWhatIsNoAddressNamingTheEntry) {
  const std::pair<const char*, const char*> cases[] = {
      {"localhost", "localhost"},     {"10.0.0.1, 10.0.0.0/", "10.0.0.0/"},
      {"10.0.0.0/33", "10.0.0.0/33"}, {"10.0.0.0/+8", "10.0.0.0/+8"},
      {"10.0.0.0/8x", "10.0.0.0/8x"}, {"2001:db8::/129", "2001:db8::/129"},
      {"10.0.0.1:80", "10.0.0.1:80"}, {"[::1]", "[::1]"},
  };
  for (const auto& [list, entry] : cases) {
    Result<AddressPrefixes> parsed = AddressPrefixes::Parse(list);
    // Stops here on success, as there would be no error to compare.
    ASSERT_FALSE(parsed.ok()) << list;
    EXPECT_EQ("holds \"" + std::string(entry) + "\", not an address or prefix", parsed.error());
  }
}

TEST(ForwardedClientTest, OnlyATrustedPeerNamesTheClientAndOnlyThroughUntrustedEntries) {
  const AddressPrefixes trusted = Prefixes("10.0.0.0/8, 2001:db8:aa::/48");
  struct Case {
    const char* peer;
    const char* forwarded_for;
    const char* client;
  };
  const Case cases[] = {
      {"203.0.113.5", "198.51.100.1", "203.0.113.5"},  // anyone may send the header
      {"10.0.0.1", "", "10.0.0.1"},
      {"10.0.0.1", "198.51.100.1", "198.51.100.1"},
      {"::ffff:10.0.0.1", "198.51.100.1", "198.51.100.1"},
      // What the client wrote itself stands left of what the proxies added.
      {"10.0.0.1", "1.1.1.1, 198.51.100.1", "198.51.100.1"},
      {"10.0.0.1", "1.1.1.1 , 198.51.100.1 ,10.0.0.2", "198.51.100.1"},
      {"10.0.0.1", "1.1.1.1, 2001:db8:1::7, 2001:db8:aa:1::2", "2001:db8:1::7"},
      {"10.0.0.1", "10.0.0.3, 10.0.0.2", "10.0.0.3"},  // all trusted: the first
      // Garbage the walk never reaches is the client's own business.
      {"10.0.0.1", "not an address, 198.51.100.1", "198.51.100.1"},
      {"10.0.0.1", "198.51.100.1, 10.0.0.2:4000", "10.0.0.1"},
      {"10.0.0.1", "198.51.100.1, unknown", "10.0.0.1"},
      {"10.0.0.1", "198.51.100.1,", "10.0.0.1"},
      {"10.0.0.1", ",", "10.0.0.1"},
      {"2001:db8:aa::1", "198.51.100.1", "198.51.100.1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ip(c.client), ForwardedClient(Ip(c.peer), c.forwarded_for, trusted))
        << c.peer << " forwarding \"" << c.forwarded_for << "\"";
  }
}

TEST(AddressGroupTest, IPv6CountsByItsSlash64AndMappedIPv4AsIPv4) {
  EXPECT_EQ(GroupOf(Ip("2001:db8:1:2::1")), GroupOf(Ip("2001:db8:1:2:ffff:ffff:ffff:ffff")));
  EXPECT_NE(GroupOf(Ip("2001:db8:1:2::1")), GroupOf(Ip("2001:db8:1:3::1")));
  EXPECT_EQ(GroupOf(Ip("192.0.2.7")), GroupOf(Ip("::ffff:192.0.2.7")));
  EXPECT_NE(GroupOf(Ip("192.0.2.7")), GroupOf(Ip("192.0.2.8")));
  EXPECT_EQ("2001:db8:1:2::/64", Shown(GroupOf(Ip("2001:db8:1:2:3:4:5:6"))));
  EXPECT_EQ("192.0.2.7", Shown(GroupOf(Ip("::ffff:192.0.2.7"))));
  // ::1 is not mapped IPv4, so its low 64 bits, the 1 included, are cleared.
  EXPECT_EQ("::/64", Shown(GroupOf(Ip("::1"))));
}

}  // namespace
}  // namespace tavrin::server
