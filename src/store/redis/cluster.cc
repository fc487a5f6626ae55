/*
 * Sends a command to the Redis Cluster node that owns its key's slot, and keeps the slot map that
 * names that node. Call looks the owner up in owners_ and follows MOVED and ASK answers; a MOVED
 * corrects one entry at once, while Refresh has the whole map read again. Read fetches that map
 * and Install stores it. Calls and reads share the map, so both take mutex_ for it and let go
 * before a co_await.
 */
#include "store/redis/cluster.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "common/escaping.h"
#include "common/log.h"
#include "store/redis/command.h"
#include "store/redis/key_slot.h"

namespace tavrin::store::redis {
namespace {

namespace asio = boost::asio;
using asio::awaitable;

// Redirects one call may follow: a slot moves once, and an ASK may follow a MOVED.
constexpr int kMostHops = 4;

}  // namespace

Cluster::Cluster(std::vector<RedisAddress> seeds, ClientOptions node_options)
    : NodeWatch(seeds.empty() ? RedisAddress() : seeds.front(), std::move(node_options)),
      owners_(kSlotCount, nullptr) {
  for (const RedisAddress& seed : seeds) Node(seed.host, seed.port);
  // Start comes last, in this constructor's body: Read is virtual and reaches Cluster's version
  // only once the base is built, and Install needs owners_ at its full size.
  Start();
}

// Read writes members of this class, which are gone by the time the base destructor runs, so the
// reading has to end here.
Cluster::~Cluster() { Stop(); }

awaitable<Result<Reply>> Cluster::Call(std::string_view key, std::string command) {
  const int slot = KeySlot(key);
  Client* asking = nullptr;
  for (int hop = 0;; ++hop) {
    Client* node = asking != nullptr ? asking : Owner(slot);
    if (node == nullptr) {
      Refresh();
      co_return Unavailable("no Cluster node known for slot " + std::to_string(slot));
    }
    // Two statements: g++ 12 mishandles a co_await inside a conditional expression.
    std::string sent = command;
    // The node gets a copy because a redirect needs the command again on the next turn.
    Result<Reply> answer = Status::Error("not sent");
    if (asking != nullptr) {
      answer = co_await node->CallAsking(std::move(sent));
    } else {
      answer = co_await node->Call(std::move(sent));
    }
    // ASKING covers one send, so the next turn goes by the map again unless another ASK comes.
    asking = nullptr;
    if (!answer.ok()) {
      Refresh();
      co_return answer;
    }
    if (!answer->IsError()) co_return answer;
    const bool moved = answer->IsError("MOVED");
    if (moved || answer->IsError("ASK")) {
      // With kMostHops at 4, redirects at hops 0, 1 and 2 are followed and one at hop 3 is not, so
      // a command is sent at most four times.
      Client* target = hop + 1 < kMostHops ? Redirected(*answer, *node) : nullptr;
      if (target == nullptr)
        co_return Unavailable("Cluster redirect not followed: " + answer->text);
      // MOVED changes the map, and the next turn finds target through Owner. ASK leaves the map
      // alone, because the old master still owns the slot while it migrates.
      if (moved) {
        std::lock_guard lock(mutex_);
        owners_[slot] = target;
        Refresh();
      } else {
        asking = target;
      }
      continue;
    }
    if (IsPassing(*answer)) {
      Refresh();
      co_return Unavailable(Quote(answer->text));
    }
    // Other error replies are the command's own outcome, so a caller must check IsError even when
    // the result is ok.
    co_return answer;
  }
}

// Sends once, to the owner the map names now; following redirects is left to Call.
void Cluster::Submit(std::string_view key, std::string command, Client::Completion done) {
  Client* node = Owner(KeySlot(key));
  if (node == nullptr) {
    Complete(std::move(done), Unavailable("no Cluster node known for the key's slot"));
    return;
  }
  node->Submit(std::move(command), std::move(done));
}

std::optional<int64_t> Cluster::ServerDeadline(std::string_view key) const {
  Client* node = Owner(KeySlot(key));
  return node != nullptr ? node->ServerDeadline() : std::nullopt;
}

bool Cluster::Reachable(std::string_view key) const {
  Client* node = Owner(KeySlot(key));
  return node != nullptr && node->connected();
}

bool Cluster::complete() const {
  if (!complete_.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(mutex_);
  for (Client* master : masters_) {
    if (!master->connected()) return false;
  }
  return true;
}

Client* Cluster::Owner(int slot) const {
  std::lock_guard lock(mutex_);
  return owners_[slot];
}

Client* Cluster::Redirected(const Reply& answer, const Client& node) {
  // "MOVED <slot> <host>:<port>", and ASK alike.
  size_t last_space = answer.text.rfind(' ');
  if (last_space == std::string::npos) return nullptr;
  std::string host;
  uint16_t port = 0;
  if (!SplitHostPort(std::string_view(answer.text).substr(last_space + 1), node.address().host,
                     &host, &port)) {
    return nullptr;
  }
  return Node(host, port);
}

awaitable<bool> Cluster::Read() {
  for (Client* node : ConnectedNodes()) {
    std::string command = FormatCommand({"CLUSTER", "SLOTS"});
    Result<Reply> slots = co_await node->Call(std::move(command));
    // The first node to answer without an error settles it, even if Install then finds the map
    // incomplete.
    if (slots.ok() && !slots->IsError()) co_return Install(*slots, *node);
  }
  co_return false;
}

// Each entry: start slot, end slot, then the master as [host, port, id, ...], then replicas.
bool Cluster::Install(const Reply& slots, const Client& from) {
  std::vector<Client*> owners(kSlotCount, nullptr);
  std::map<std::string, Client*> masters;  // by host:port, for the log's order
  if (slots.type != Reply::Type::kArray) return false;
  for (const Reply& range : slots.elements) {
    if (range.type != Reply::Type::kArray || range.elements.size() < 3) continue;
    const Reply& master = range.elements[2];
    if (master.type != Reply::Type::kArray || master.elements.size() < 2) continue;
    int64_t first = range.elements[0].integer, last = range.elements[1].integer;
    int64_t port = master.elements[1].integer;
    if (first < 0 || last >= kSlotCount || first > last || port <= 0 || port > 65535) continue;
    std::string host = master.elements[0].text;
    if (host.empty() || host == "?") host = from.address().host;
    Client* owner = Node(host, static_cast<uint16_t>(port));
    masters[HostPort(owner->address())] = owner;
    // Both ends belong to the range: 0 to 5460 fills 5461 slots.
    for (int64_t slot = first; slot <= last; ++slot) owners[slot] = owner;
  }
  bool whole = std::find(owners.begin(), owners.end(), nullptr) == owners.end();
  std::string shown;
  std::vector<Client*> named;
  for (const auto& [name, master] : masters) {
    shown += (shown.empty() ? "" : ", ") + name;
    named.push_back(master);
  }
  {
    std::lock_guard lock(mutex_);
    masters_ = std::move(named);
    // A slot the new map leaves out keeps its former owner, so calls for it still have a node to
    // try; whole is judged by the new map alone.
    for (int slot = 0; slot < kSlotCount; ++slot) {
      if (owners[slot] != nullptr) owners_[slot] = owners[slot];
    }
    // An emptied shown means there is nothing new to log, which lets the logging happen after the
    // lock is released.
    if (shown == masters_shown_)
      shown.clear();
    else
      masters_shown_ = shown;
  }
  if (!shown.empty()) {
    log::Line("Redis Cluster masters: " + shown + (whole ? "" : " (some slots unserved)"));
  }
  complete_.store(whole, std::memory_order_relaxed);
  return whole;
}

}  // namespace tavrin::store::redis
