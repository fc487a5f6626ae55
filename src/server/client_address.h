// Client addresses as the per-address limits see them: lists of addresses and prefixes
// from the configuration, the client a trusted proxy forwards a request for, and the group
// of addresses that counts as one client.
#pragma once

#include <array>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace tavrin::server {

using IpAddress = boost::asio::ip::address;

// A list of addresses and prefixes written as "10.0.0.0/8, 192.0.2.7, 2001:db8::/32"
// (commas, blanks or both between entries). An IPv4 entry also holds the same address
// written as IPv4-mapped IPv6, and the other way round.
class AddressPrefixes {
 public:
  AddressPrefixes() = default;

  // Fails with the first entry that is not an address or a prefix, quoted.
  static Result<AddressPrefixes> Parse(std::string_view text);

  bool Contains(const IpAddress& address) const;
  bool empty() const { return prefixes_.empty(); }

 private:
  struct Prefix {
    std::array<uint8_t, 16> bytes;  // IPv6, or IPv4 as mapped IPv6
    unsigned length;                // leading bits that count, 0 to 128
  };
  std::vector<Prefix> prefixes_;
};

// The address a request comes from: peer itself, unless peer is one of trusted and
// forwarded_for (the X-Forwarded-For fields, joined with commas) is not empty. Then it is
// the last address of that list that trusted does not hold, read from the right, or the
// first address when trusted holds them all. When an entry read on that walk is not an IP
// address, or the list is empty, peer it is.
IpAddress ForwardedClient(const IpAddress& peer, std::string_view forwarded_for,
                          const AddressPrefixes& trusted);

// The addresses counted as one client: an IPv4 address alone, an IPv6 address with the
// rest of its /64 (what one subscriber is usually given). IPv4-mapped IPv6 is IPv4.
struct AddressGroup {
  std::array<uint8_t, 16> bytes{};  // IPv6 with the low 64 bits zero, or mapped IPv4

  bool operator==(const AddressGroup&) const = default;
};

AddressGroup GroupOf(const IpAddress& address);

// "192.0.2.7", or "2001:db8:1:2::/64": how log lines name a group.
std::string Shown(const AddressGroup& group);

}  // namespace tavrin::server
