/*
 * Applies the per-address limits for all serving threads. The two address lists are filled at
 * construction and read without a lock, while table_ is used under mutex_. Admit hands out a
 * Ticket for a connection, and destroying it gives the place back; TakeUpload stands apart and
 * charges single uploads.
 */
#include "server/client_limits.h"

#include <utility>

namespace tavrin::server {
namespace {

AddressPrefixes PrefixesOrNone(std::string_view text) {
  Result<AddressPrefixes> parsed = AddressPrefixes::Parse(text);
  // A list that does not parse counts as empty, so it trusts or exempts nobody.
  return parsed.ok() ? std::move(parsed).value() : AddressPrefixes();
}

// A plain cast would turn -1 into a huge limit. For the rate and the connections 0 means no limit.
uint64_t NotNegative(int64_t value) { return value < 0 ? 0 : static_cast<uint64_t>(value); }

}  // namespace

ClientLimits::ClientLimits(const Config& settings)
    : trusted_(PrefixesOrNone(settings.TrustedProxies)),
      exempt_(PrefixesOrNone(settings.RateLimitExempt)),
      table_(AddressLimits{.uploads_per_minute = NotNegative(settings.UploadRate),
                           .upload_burst = NotNegative(settings.UploadBurst),
                           .connections = NotNegative(settings.MaxConnectionsPerAddress)}) {}

// The moved-from ticket loses its owner, so the place is given back once.
ClientLimits::Ticket::Ticket(Ticket&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), group_(other.group_) {}

ClientLimits::Ticket::~Ticket() {
  if (owner_ == nullptr) return;
  std::lock_guard lock(owner_->mutex_);
  owner_->table_.Disconnect(group_);
}

std::optional<ClientLimits::Ticket> ClientLimits::Admit(const IpAddress& peer) {
  const AddressGroup group = GroupOf(peer);
  if (trusted_.Contains(peer) || exempt_.Contains(peer)) return Ticket(nullptr, group);
  std::lock_guard lock(mutex_);
  switch (table_.Connect(group)) {
    case AddressTable::Admission::kCounted:
      return Ticket(this, group);
    case AddressTable::Admission::kUncounted:
      return Ticket(nullptr, group);
    case AddressTable::Admission::kRefused:
      break;
  }
  return std::nullopt;
}

std::optional<std::chrono::seconds> ClientLimits::TakeUpload(const IpAddress& client) {
  // Being trusted does not help here: a proxy that is itself the client is limited like others.
  if (exempt_.Contains(client)) return std::nullopt;
  const AddressGroup group = GroupOf(client);
  const auto now = AddressTable::Clock::now();
  std::lock_guard lock(mutex_);
  return table_.TakeUpload(group, now);
}

}  // namespace tavrin::server
