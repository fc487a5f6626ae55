// The lifetime an upload asks for: the request header "Tavrin-Expire-After", a decimal
// count of whole seconds. The relay keeps the item for the shorter of that and its
// retention; a header it cannot read is as good as none, so that the upload still works
// and the item lives for the retention.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/exchange.h"

namespace tavrin::protocol {

// The header line a client sends to ask for `after`: "Tavrin-Expire-After: 600".
std::string ExpireAfterLine(std::chrono::seconds after);

// The seconds of one field value: plain decimal digits, at least 1. Anything else (empty,
// a sign, spaces or other characters among the digits, zero) is nullopt. A count too large
// for the type is seconds::max(), which is longer than any retention.
std::optional<std::chrono::seconds> ParseExpireAfter(std::string_view value);

// Every "Tavrin-Expire-After" field of one request. Fields that do not all name the same
// count (an unreadable one among them too) cancel each other: there is no telling which
// one the sender meant, so none is honoured.
class ExpireAfterFields {
 public:
  void Add(std::string_view value);
  // The lifetime asked for, when the fields name one.
  std::optional<std::chrono::seconds> requested() const { return agreed_ ? first_ : std::nullopt; }

 private:
  bool seen_ = false;
  bool agreed_ = true;
  std::optional<std::chrono::seconds> first_;
};

// What the upload asked to be kept for, as the lifetime handed to the store:
// nanoseconds::max() (the store's retention alone) when nothing was asked, or when the
// count is beyond what nanoseconds hold.
std::chrono::nanoseconds LifetimeOf(std::optional<std::chrono::seconds> requested);

}  // namespace tavrin::protocol
