#include "store/redis_store.h"

#include <atomic>
#include <charconv>

#include "common/escaping.h"
#include "common/log.h"
#include "common/random.h"
#include "protocol/item_id.h"
#include "store/redis/command.h"

namespace tavrin::store {
namespace {

using boost::asio::awaitable;
using redis::FormatCommand;
using redis::Reply;

// Appends a piece to an upload's incoming key and renews the key's short life. A key that
// expired since the last piece (a client slower than its life, yet within the relay's
// minimum rate) must not start again with this piece: the item would lack its beginning.
// KEYS[1] incoming; ARGV[1] the piece, ARGV[2] the incoming key's lifetime in ms, ARGV[3]
// the bytes the key holds already (0 for the first piece, when there is no key yet).
constexpr std::string_view kAppendScript = R"(
if redis.call('STRLEN', KEYS[1]) ~= tonumber(ARGV[3]) then
  return redis.error_reply('ERR upload expired before it was complete')
end
redis.call('APPEND', KEYS[1], ARGV[1])
redis.call('PEXPIRE', KEYS[1], ARGV[2])
return 1)";

// Begins each script that makes or takes an item: once its caller may have been told the
// call failed (its relay answered "unavailable"), the script must change nothing, or an item
// refused would be stored, or one reported unavailable gone. ARGV[1] is the client's
// ServerDeadline for the call.
constexpr std::string_view kOnTimeCheck = R"(
local now = redis.call('TIME')
if tonumber(now[1]) * 1000000 + tonumber(now[2]) >= tonumber(ARGV[1]) then
  return redis.error_reply('LATE the call ran after its caller stopped waiting')
end)";

// Stores a small upload whole: nil when the item ID is taken.
// KEYS[1] item; ARGV[2] the body, ARGV[3] the lifetime in ms.
constexpr std::string_view kStoreScript = R"(
return redis.call('SET', KEYS[1], ARGV[2], 'PX', ARGV[3], 'NX'))";

// Appends the last piece and makes the upload the item, to live for its lifetime. An
// incoming key that expired meanwhile (a stalled upload) must not become a truncated item.
// KEYS[1] incoming, KEYS[2] item; ARGV[2] the last piece, ARGV[3] the lifetime in ms,
// ARGV[4] the bytes the incoming key holds already.
constexpr std::string_view kPublishScript = R"(
if redis.call('STRLEN', KEYS[1]) ~= tonumber(ARGV[4]) then
  return redis.error_reply('ERR upload expired before it was complete')
end
if redis.call('EXISTS', KEYS[2]) == 1 then
  return redis.error_reply('ERR item ID already taken')
end
redis.call('APPEND', KEYS[1], ARGV[2])
redis.call('RENAME', KEYS[1], KEYS[2])
redis.call('PEXPIRE', KEYS[2], ARGV[3])
return 1)";

// Claims an item: nil when there is none; else its size and its first bytes. A small item
// is read and deleted at once; a large one is renamed to the claim key, which lives long
// enough to be streamed out.
// KEYS[1] item, KEYS[2] claim; ARGV[2] the piece size, ARGV[3] the claim's lifetime in ms.
constexpr std::string_view kTakeScript = R"(
local size = redis.call('STRLEN', KEYS[1])
if size == 0 and redis.call('EXISTS', KEYS[1]) == 0 then return false end
local piece = tonumber(ARGV[2])
if size <= piece then return {size, redis.call('GETDEL', KEYS[1])} end
redis.call('RENAME', KEYS[1], KEYS[2])
redis.call('PEXPIRE', KEYS[2], ARGV[3])
return {size, redis.call('GETRANGE', KEYS[2], 0, piece - 1)})";

// The size of an item that stays where it is; nil when there is none. KEYS[1] item.
constexpr std::string_view kPeekScript = R"(
local size = redis.call('STRLEN', KEYS[1])
if size == 0 and redis.call('EXISTS', KEYS[1]) == 0 then return false end
return size)";

// Reads the next piece of a claimed item and gives the claim its full life again, so that a
// download lasts as long as it keeps moving, however long the item takes to send.
// KEYS[1] claim; ARGV[1] the first byte, ARGV[2] the last, ARGV[3] the claim's lifetime in ms.
constexpr std::string_view kReadClaimScript = R"(
redis.call('PEXPIRE', KEYS[1], ARGV[3])
return redis.call('GETRANGE', KEYS[1], ARGV[1], ARGV[2]))";

std::string Decimal(uint64_t value) { return std::to_string(value); }

// Whole milliseconds, at least 1 (Redis refuses an expiry of 0).
std::string Milliseconds(std::chrono::nanoseconds duration) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
  return Decimal(static_cast<uint64_t>(std::max<int64_t>(1, ms)));
}

// A script that must not run late, as its text.
std::string OnTime(std::string_view script) { return std::string(kOnTimeCheck).append(script); }

// The deadline for a call on key made now, as kOnTimeCheck reads it; fails while the
// server's clock is unknown, which is only before its first connection was set up.
StoreResult<std::string> CallDeadline(const redis::Router& router, std::string_view key) {
  std::optional<int64_t> deadline = router.ServerDeadline(key);
  if (!deadline) return StoreStatus::Failed(StoreOutcome::kUnavailable, "Redis unavailable");
  return std::to_string(*deadline);
}

// What a failed call or an error reply means for the request.
StoreStatus Failure(const Result<Reply>& reply, StoreOutcome otherwise) {
  if (!reply.ok()) return StoreStatus::Failed(StoreOutcome::kUnavailable, reply.error());
  if (reply->IsError("LATE")) {
    return StoreStatus::Failed(StoreOutcome::kUnavailable, "Redis: " + Quote(reply->text));
  }
  if (reply->IsError("OOM")) {
    return StoreStatus::Failed(StoreOutcome::kFull,
                               "Redis is out of memory: " + Quote(reply->text));
  }
  return StoreStatus::Failed(otherwise, "Redis: " + Quote(reply->text));
}

// A failed read: memory that Redis lacks does not matter to one, so it is a read error too.
StoreStatus ReadFailure(const Result<Reply>& reply) {
  StoreStatus failed = Failure(reply, StoreOutcome::kReadError);
  if (failed.outcome == StoreOutcome::kFull) {
    return StoreStatus::Failed(StoreOutcome::kReadError, std::move(failed.detail));
  }
  return failed;
}

bool Succeeded(const Result<Reply>& reply) { return reply.ok() && !reply->IsError(); }

// A tag no other claim will draw: 128 random bits, in hex.
Result<std::string> NewTag() {
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned char bytes[16];
  if (Status drawn = FillRandom(bytes, sizeof bytes); !drawn.ok()) return drawn;
  std::string tag;
  for (unsigned char byte : bytes) {
    tag.push_back(kHex[byte >> 4]);
    tag.push_back(kHex[byte & 0x0f]);
  }
  return tag;
}

}  // namespace

class RedisStore::Incoming final : public IncomingItem {
 public:
  Incoming(RedisStore& store, std::string_view id)
      : store_(store), incoming_key_(store.IncomingKey(id)) {}

  ~Incoming() override {
    // An upload given up after pieces went out: its key would expire by itself soon, but
    // need not wait for that.
    if (streamed_ && !published_) {
      store_.router_.Submit(incoming_key_, FormatCommand({"DEL", incoming_key_}),
                            [](Result<Reply>) {});
    }
  }

  awaitable<StoreStatus> Append(std::string_view bytes) override {
    size_ += bytes.size();
    buffered_.append(bytes);
    if (buffered_.size() < kPieceSize) co_return StoreStatus();
    // Only an upload that needs more than one piece needs its incoming key.
    std::string piece;
    piece.swap(buffered_);
    const std::string life = Milliseconds(kIncomingLifetime), offset = Decimal(sent_);
    sent_ += piece.size();
    streamed_ = true;
    std::vector<std::string_view> words = {incoming_key_, piece, life, offset};
    Result<Reply> reply = co_await store_.Run(kAppend, 1, std::move(words));
    if (!Succeeded(reply)) co_return Failure(reply, StoreOutcome::kStorageError);
    co_return StoreStatus();
  }

  uint64_t size() const override { return size_; }

  awaitable<StoreStatus> Publish(std::string_view id, std::chrono::nanoseconds lifetime) override {
    const std::string item_key = store_.ItemKey(id);
    StoreResult<std::string> deadline = CallDeadline(store_.router_, item_key);
    if (!deadline.ok()) co_return deadline;
    const std::string ms = Milliseconds(std::min(lifetime, store_.retention_)),
                      offset = Decimal(sent_);
    std::string last;
    last.swap(buffered_);
    std::vector<std::string_view> words =
        streamed_ ? std::vector<std::string_view>{incoming_key_, item_key, deadline.value,
                                                  last,          ms,       offset}
                  : std::vector<std::string_view>{item_key, deadline.value, last, ms};
    Result<Reply> reply =
        co_await store_.Run(streamed_ ? kPublish : kStore, streamed_ ? 2 : 1, std::move(words));
    if (!Succeeded(reply)) co_return Failure(reply, StoreOutcome::kStorageError);
    if (reply->type == Reply::Type::kNil) {
      co_return StoreStatus::Failed(StoreOutcome::kStorageError, "Redis: item ID already taken");
    }
    published_ = true;
    co_return StoreStatus();
  }

 private:
  RedisStore& store_;
  const std::string incoming_key_;
  std::string buffered_;  // bytes not yet sent, less than a piece
  uint64_t sent_ = 0;     // bytes sent to the incoming key
  uint64_t size_ = 0;
  bool streamed_ = false;  // pieces went to the incoming key
  bool published_ = false;
};

class RedisStore::Remainder final : public ItemRemainder {
 public:
  Remainder(RedisStore& store, std::string claim_key, uint64_t offset, uint64_t size)
      : store_(store), claim_key_(std::move(claim_key)), offset_(offset), size_(size) {}

  ~Remainder() override {
    store_.router_.Submit(claim_key_, FormatCommand({"DEL", claim_key_}), [](Result<Reply>) {});
  }

  awaitable<Result<size_t>> Read(char* buffer, size_t capacity) override {
    uint64_t wanted = std::min<uint64_t>({capacity, kPieceSize, size_ - offset_});
    if (wanted == 0) co_return size_t{0};
    const std::string first = Decimal(offset_), last = Decimal(offset_ + wanted - 1),
                      life = Milliseconds(kClaimLifetime);
    std::vector<std::string_view> words = {claim_key_, first, last, life};
    Result<Reply> reply = co_await store_.Run(kReadClaim, 1, std::move(words));
    if (!reply.ok()) co_return reply.status();
    if (reply->type != Reply::Type::kString || reply->text.empty() || reply->text.size() > wanted) {
      co_return Status::Error("claimed item " + claim_key_ + " ended early");
    }
    reply->text.copy(buffer, reply->text.size());
    offset_ += reply->text.size();
    co_return reply->text.size();
  }

 private:
  RedisStore& store_;
  const std::string claim_key_;
  uint64_t offset_;
  const uint64_t size_;
};

RedisStore::RedisStore(redis::Router& router, std::string prefix,
                       std::chrono::nanoseconds retention)
    : RedisStore(nullptr, &router, std::move(prefix), retention) {}

RedisStore::RedisStore(redis::Client& client, std::string prefix,
                       std::chrono::nanoseconds retention)
    : RedisStore(std::make_unique<redis::OneServer>(client), nullptr, std::move(prefix),
                 retention) {}

RedisStore::RedisStore(std::unique_ptr<redis::OneServer> own, redis::Router* router,
                       std::string prefix, std::chrono::nanoseconds retention)
    : own_router_(std::move(own)),
      router_(own_router_ ? *own_router_ : *router),
      prefix_(std::move(prefix)),
      retention_(retention),
      scripts_{std::string(kAppendScript), OnTime(kStoreScript),
               OnTime(kPublishScript),     OnTime(kTakeScript),
               std::string(kPeekScript),   std::string(kReadClaimScript)} {}

awaitable<Result<Reply>> RedisStore::Run(Script script, int keys,
                                         std::vector<std::string_view> words) {
  const std::string key(words.front());
  std::string sha;
  {
    std::lock_guard lock(shas_mutex_);
    sha = shas_[script];
  }
  if (sha.empty()) {
    std::string load = FormatCommand({"SCRIPT", "LOAD", scripts_[script]});
    Result<Reply> loaded = co_await router_.Call(key, std::move(load));
    if (!loaded.ok()) co_return loaded;
    // A user that may not load scripts may still run them whole.
    if (loaded->type == Reply::Type::kString) {
      sha = loaded->text;
      std::lock_guard lock(shas_mutex_);
      shas_[script] = sha;
    }
  }
  const std::string count = std::to_string(keys);
  words.insert(words.begin(), {"EVALSHA", sha, count});
  if (!sha.empty()) {
    Result<Reply> reply = co_await router_.Call(key, FormatCommand(words));
    if (!reply.ok() || !reply->IsError("NOSCRIPT")) co_return reply;
  }
  words[0] = "EVAL";
  words[1] = scripts_[script];
  co_return co_await router_.Call(key, FormatCommand(words));
}

std::string RedisStore::ItemKey(std::string_view id) const {
  return prefix_ + "{" + std::string(id) + "}:item";
}

std::string RedisStore::IncomingKey(std::string_view id) const {
  return prefix_ + "{" + std::string(id) + "}:incoming";
}

std::string RedisStore::ClaimKey(std::string_view id, std::string_view claim) const {
  return prefix_ + "{" + std::string(id) + "}:claim:" + std::string(claim);
}

awaitable<StoreResult<std::unique_ptr<IncomingItem>>> RedisStore::Receive(std::string_view id,
                                                                          std::optional<uint64_t>) {
  // Refused before the body is read: it could not be stored anyway.
  if (!router_.Reachable(ItemKey(id))) {
    co_return StoreStatus::Failed(StoreOutcome::kUnavailable, "Redis unavailable");
  }
  co_return std::make_unique<Incoming>(*this, id);
}

awaitable<StoreResult<TakenItem>> RedisStore::Take(std::string_view id, std::string* head) {
  const StoreStatus missing = StoreStatus::Failed(StoreOutcome::kMissing, "");
  // Only a canonical item ID can name an item; anything else is missing without a round
  // trip, and never reaches a key.
  if (!protocol::IsMintedItemId(id)) co_return missing;
  Result<std::string> claim = NewTag();
  if (!claim.ok()) co_return StoreStatus::Failed(StoreOutcome::kReadError, claim.error());
  const std::string item_key = ItemKey(id);
  StoreResult<std::string> deadline = CallDeadline(router_, item_key);
  if (!deadline.ok()) co_return deadline;
  std::string claim_key = ClaimKey(id, *claim);
  const std::string piece = Decimal(kPieceSize), life = Milliseconds(kClaimLifetime);
  std::vector<std::string_view> words = {item_key, claim_key, deadline.value, piece, life};
  Result<Reply> reply = co_await Run(kTake, 2, std::move(words));
  if (!Succeeded(reply)) co_return ReadFailure(reply);
  if (reply->type == Reply::Type::kNil) co_return missing;
  if (reply->type != Reply::Type::kArray || reply->elements.size() != 2 ||
      reply->elements[0].type != Reply::Type::kInteger || reply->elements[0].integer < 0 ||
      reply->elements[1].type != Reply::Type::kString) {
    co_return StoreStatus::Failed(StoreOutcome::kReadError, "Redis: unexpected reply to a take");
  }
  TakenItem taken;
  taken.size = static_cast<uint64_t>(reply->elements[0].integer);
  *head = std::move(reply->elements[1].text);
  if (head->size() < taken.size) {
    taken.rest = std::make_unique<Remainder>(*this, std::move(claim_key), head->size(), taken.size);
  }
  co_return taken;
}

boost::asio::awaitable<Status> RedisStore::CheckReady() {
  // On a Cluster, the master of the slot of this key stands for all of them.
  std::string command = FormatCommand({"ROLE"});
  Result<Reply> reply = co_await router_.Call(prefix_, std::move(command));
  if (!reply.ok()) co_return reply.status();
  // A server that keeps ROLE from this user answers, and may well be the master.
  if (reply->IsError()) co_return Status();
  if (reply->type == Reply::Type::kArray && !reply->elements.empty() &&
      reply->elements[0].text != "master") {
    co_return Status::Error("Redis is a " + reply->elements[0].text + ", not the master");
  }
  co_return Status();
}

awaitable<StoreResult<uint64_t>> RedisStore::Peek(std::string_view id) {
  if (!protocol::IsMintedItemId(id)) co_return StoreStatus::Failed(StoreOutcome::kMissing, "");
  const std::string item_key = ItemKey(id);
  std::vector<std::string_view> words = {item_key};
  Result<Reply> reply = co_await Run(kPeek, 1, std::move(words));
  if (!Succeeded(reply)) co_return ReadFailure(reply);
  if (reply->type == Reply::Type::kNil) co_return StoreStatus::Failed(StoreOutcome::kMissing, "");
  if (reply->type != Reply::Type::kInteger || reply->integer < 0) {
    co_return StoreStatus::Failed(StoreOutcome::kReadError, "Redis: unexpected reply to a peek");
  }
  co_return static_cast<uint64_t>(reply->integer);
}

redis::ClientOptions StoreClientOptions() {
  redis::ClientOptions options;
  options.probe_command = FormatCommand({"CONFIG", "GET", "maxmemory-policy"});
  options.on_probe_reply = [warned =
                                std::make_shared<std::atomic<bool>>(false)](const Reply& reply) {
    std::string policy;
    if (reply.type == Reply::Type::kArray && reply.elements.size() == 2) {
      policy = reply.elements[1].text;
    }
    if (policy == "noeviction" || warned->exchange(true)) return;
    if (policy.empty()) {
      log::Line(
          "Redis maxmemory-policy cannot be read; it must be noeviction, or Redis may "
          "evict items before they are fetched");
    } else {
      log::Line("Redis maxmemory-policy is " + Quote(policy) +
                ": Redis may evict items before they are fetched; set maxmemory-policy "
                "noeviction");
    }
  };
  return options;
}

}  // namespace tavrin::store
