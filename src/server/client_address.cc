/*
 * Matches and groups addresses in one 16-byte form, in which IPv4 and its IPv4-mapped IPv6
 * spelling are the same. Parse turns a list into prefixes of that form and Contains compares their
 * leading bits. ForwardedClient uses Contains to walk a forwarding header from the right, and
 * GroupOf cuts an address down to what the limits count. No state is shared between calls.
 */
#include "server/client_address.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace tavrin::server {
namespace {

using boost::asio::ip::address_v6;
using boost::asio::ip::v4_mapped;

constexpr std::string_view kSeparators = ", \t";
constexpr std::string_view kBlank = " \t";
// IPv4 lives in the last 32 of the 128 bits of its mapped form.
constexpr unsigned kMappedPrefix = 96;

// The 16 bytes every address is compared as: IPv4 in its mapped IPv6 form.
std::array<uint8_t, 16> Bytes(const IpAddress& address) {
  if (address.is_v4()) return address_v6::v4_mapped(address.to_v4()).to_bytes();
  return address.to_v6().to_bytes();
}

bool IsV4(const IpAddress& address) { return address.is_v4() || address.to_v6().is_v4_mapped(); }

std::optional<IpAddress> ParseAddress(std::string_view text) {
  // The overload with an error code does not throw on bad text, which a request header may well
  // hold.
  boost::system::error_code ec;
  IpAddress address = boost::asio::ip::make_address(text, ec);
  if (ec) return std::nullopt;
  return address;
}

// Whether the first `length` bits of a and b agree.
bool SamePrefix(const std::array<uint8_t, 16>& a, const std::array<uint8_t, 16>& b,
                unsigned length) {
  unsigned i = 0;
  for (; length >= 8; length -= 8, ++i) {
    if (a[i] != b[i]) return false;
  }
  // For length 128, i is now 16, past the end of both arrays, so this return must come before the
  // masking.
  if (length == 0) return true;
  const auto mask = static_cast<uint8_t>(0xff << (8 - length));
  return (a[i] & mask) == (b[i] & mask);
}

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

}  // namespace

Result<AddressPrefixes> AddressPrefixes::Parse(std::string_view text) {
  AddressPrefixes parsed;
  size_t at = 0;
  // Runs of separators are skipped, so empty entries vanish and an empty text gives an empty list.
  while ((at = text.find_first_not_of(kSeparators, at)) != std::string_view::npos) {
    const size_t end = std::min(text.find_first_of(kSeparators, at), text.size());
    const std::string_view entry = text.substr(at, end - at);
    at = end;
    const size_t slash = entry.find('/');
    const std::optional<IpAddress> address = ParseAddress(entry.substr(0, slash));
    const unsigned room = address && address->is_v4() ? 32 : 128;
    unsigned length = room;
    if (address && slash != std::string_view::npos) {
      const std::string_view digits = entry.substr(slash + 1);
      auto [end_of_digits, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), length);
      if (error != std::errc() || end_of_digits != digits.data() + digits.size()) {
        // When from_chars fails it leaves length at room, which would pass as a whole address;
        // "8x" would pass as 8.
        length = room + 1;  // refused below
      }
    }
    if (!address || length > room) {
      return Status::Error("holds \"" + std::string(entry) + "\", not an address or prefix");
    }
    if (address->is_v4()) length += kMappedPrefix;
    parsed.prefixes_.push_back(Prefix{Bytes(*address), length});
  }
  return parsed;
}

bool AddressPrefixes::Contains(const IpAddress& address) const {
  const std::array<uint8_t, 16> bytes = Bytes(address);
  for (const Prefix& prefix : prefixes_) {
    if (SamePrefix(prefix.bytes, bytes, prefix.length)) return true;
  }
  return false;
}

IpAddress ForwardedClient(const IpAddress& peer, std::string_view forwarded_for,
                          const AddressPrefixes& trusted) {
  if (forwarded_for.empty() || !trusted.Contains(peer)) return peer;
  std::string_view rest = forwarded_for;
  for (;;) {
    const size_t comma = rest.rfind(',');
    const std::string_view entry = comma == std::string_view::npos ? rest : rest.substr(comma + 1);
    const std::optional<IpAddress> client = ParseAddress(Trimmed(entry));
    // Going on to the left would reach text the client may have written itself.
    if (!client) return peer;
    if (comma == std::string_view::npos || !trusted.Contains(*client)) return *client;
    rest = rest.substr(0, comma);
  }
}

AddressGroup GroupOf(const IpAddress& address) {
  AddressGroup group{Bytes(address)};
  // IPv4 sits in the last four bytes, so clearing them would throw all IPv4 clients into one
  // group.
  if (!IsV4(address)) std::fill(group.bytes.begin() + 8, group.bytes.end(), 0);
  return group;
}

std::string Shown(const AddressGroup& group) {
  const address_v6 v6(group.bytes);
  if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(v4_mapped, v6).to_string();
  return v6.to_string() + "/64";
}

}  // namespace tavrin::server
