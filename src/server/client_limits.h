// The relay's per-address limits, shared by every serving thread: which client a
// connection or a request counts as, how many connections each client may hold open, and
// how often it may upload.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>

#include "server/address_table.h"
#include "server/client_address.h"
#include "server/config.h"

namespace tavrin::server {

class ClientLimits {
 public:
  // The limits settings name. Its address lists are read as ParseConfig accepted them; an
  // entry it would have refused is left out.
  explicit ClientLimits(const Config& settings);
  ClientLimits(const ClientLimits&) = delete;
  ClientLimits& operator=(const ClientLimits&) = delete;

  // A connection's place in its address's count, given back when the ticket is destroyed.
  // The ClientLimits must outlive it.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();

   private:
    friend class ClientLimits;
    Ticket(ClientLimits* owner, const AddressGroup& group) : owner_(owner), group_(group) {}
    ClientLimits* owner_;  // null: nothing to give back
    AddressGroup group_;
  };

  // A new connection from peer: its ticket, or nothing when peer's address has its limit of
  // connections open already. Trusted proxies (which carry many clients) and exempt
  // addresses are not limited.
  std::optional<Ticket> Admit(const IpAddress& peer);

  // Whether peer is a trusted proxy, whose forwarding headers count.
  bool Trusted(const IpAddress& peer) const { return trusted_.Contains(peer); }
  // The client a request from peer comes from (see ForwardedClient).
  IpAddress ClientOf(const IpAddress& peer, std::string_view forwarded_for) const {
    return ForwardedClient(peer, forwarded_for, trusted_);
  }

  // Takes a token for an upload from client: nothing when it may go on, else how long
  // until it may.
  std::optional<std::chrono::seconds> TakeUpload(const IpAddress& client);

 private:
  AddressPrefixes trusted_;
  AddressPrefixes exempt_;
  std::mutex mutex_;
  AddressTable table_;  // guarded by mutex_
};

}  // namespace tavrin::server
