// The relay's handlers against a fake exchange (no socket, no session), over each real
// store: the storage directory and Redis. A store wrapper injects the failures a real
// store only shows under a full disk or an outage, so that each maps to its reply and log
// line here.
#include "server/relay_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "protocol/item_id.h"
#include "store/filesystem_store.h"
#include "store/redis/client.h"
#include "store/redis_store.h"
#include "store/run_to_completion.h"
#include "support/drop_client.h"
#include "support/eventually.h"
#include "support/item_ids.h"
#include "support/redis_server.h"
#include "support/temp_dir.h"

namespace tavrin::server {
namespace {

namespace asio = boost::asio;
using http::BodyRead;
using store::RunToCompletion;
using store::StoreOutcome;
using store::StoreStatus;
using tavrin::testing::PatternedContent;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using tavrin::testing::kForever;

// A reply as the fake exchange received it.
struct SentReply {
  // Stays 0 when no reply was recorded: the fixture turns a missing reply into a default
  // SentReply, so a comparison with a real status then fails.
  int status = 0;
  std::string body;
  std::string location;
  std::string extra;  // further header lines
  http::ContentType type = http::ContentType::kPlainText;
  // Kept apart from body.size(): a HEAD's reply declares the item's length without carrying its
  // bytes.
  uint64_t content_length = 0;
  bool closing = false;  // sent with RespondAndClose: the connection gives up
};

// One request: its head, and a body handed out in pieces as the session would, up to the
// limit the handler gives; what ends the body is scripted.
class FakeExchange final : public http::Exchange {
 public:
  FakeExchange(std::string method, std::string target, std::string body = {})
      : body_(std::move(body)) {
    head_.method = std::move(method);
    head_.target = std::move(target);
  }

  http::RequestHead& mutable_head() { return head_; }
  // Whether the head announces the body's length (else it comes chunked).
  void set_announced(bool announced) { announced_ = announced; }
  // What the body read reports after the body's bytes, in place of its end.
  void EndBodyWith(BodyRead end) { end_ = end; }
  // Whether an announced body of at most one piece comes with the head, as the session
  // tells when it has read it already.
  void set_at_hand(bool at_hand) { at_hand_ = at_hand; }

  const http::RequestHead& head() const override { return head_; }
  // Taken from the scripted body itself, so an announced length is the true one; nullopt stands
  // for a chunked body, whose size the handler learns only by reading.
  std::optional<uint64_t> announced_length() const override {
    if (!announced_) return std::nullopt;
    return body_.size();
  }

  // True only until the first read. An empty body qualifies and so does one of exactly
  // kBodyPieceSize bytes; one byte more does not, even after set_at_hand(true).
  bool BodyAtHand() const override {
    return at_hand_ && announced_ && body_reads_ == 0 && body_.size() <= http::kBodyPieceSize;
  }

  // The limit covers the whole body, not one piece. With a limit of 1000, a body of 1000 bytes
  // passes (0 + 1000 is not over 1000) and the next call returns end_; a body of 1001 returns
  // kTooLarge with the piece empty and read_ where it was.
  asio::awaitable<BodyRead> ReadBodyPiece(uint64_t limit, std::string* piece) override {
    // Counts calls that deliver nothing as well, so a count of 0 proves that the handler did not
    // touch the body.
    ++body_reads_;
    piece->clear();
    // Checked before the limit, so a body that exactly fills the limit reaches its scripted end.
    // An empty body gives end_ at the first call.
    if (read_ == body_.size()) co_return end_;
    size_t size = std::min(http::kBodyPieceSize, body_.size() - read_);
    if (read_ + size > limit) co_return BodyRead::kTooLarge;
    piece->assign(body_, read_, size);
    read_ += size;
    co_return BodyRead::kPiece;
  }

  asio::awaitable<void> Respond(http::ReplyHead head, std::string_view body) override {
    Record(head, body, false);
    co_return;
  }
  // Plays the client's side: joins the first bytes with what the source yields, and records one
  // reply at the end. A failed read stops the loop as the end does, so it shows up as a body
  // shorter than the declared content length.
  asio::awaitable<void> Stream(http::ReplyHead head, std::string_view first,
                               http::BodySource& rest) override {
    std::string whole(first);
    std::string buffer(http::kBodyPieceSize, '\0');
    for (;;) {
      Result<size_t> n = co_await rest.Read(buffer.data(), buffer.size());
      if (!n.ok() || *n == 0) break;
      whole.append(buffer.data(), *n);
    }
    Record(head, whole, false);
  }
  asio::awaitable<void> RespondAndClose(http::ReplyHead head, std::string_view body) override {
    Record(head, body, true);
    co_return;
  }

  // The reply, when exactly one was sent.
  std::optional<SentReply> reply() const {
    // Allows no reply at all, which is right for a client that is gone, but fails the test when a
    // handler answers twice.
    EXPECT_GE(1u, replies_.size());
    if (replies_.size() != 1) return std::nullopt;
    return replies_.front();
  }
  int body_reads() const { return body_reads_; }

 private:
  void Record(const http::ReplyHead& head, std::string_view body, bool closing) {
    // The texts are copied because the handler that owns the buffers behind them is destroyed when
    // the fixture's Serve returns, before a test looks at the reply.
    replies_.push_back(SentReply{.status = head.status,
                                 .body = std::string(body),
                                 .location = std::string(head.location),
                                 .extra = std::string(head.extra),
                                 .type = head.type,
                                 .content_length = head.content_length,
                                 .closing = closing});
  }

  http::RequestHead head_;
  std::string body_;
  // Bytes of body_ handed out so far; it moves only when a piece is delivered.
  size_t read_ = 0;
  bool announced_ = true;
  bool at_hand_ = false;
  BodyRead end_ = BodyRead::kEnd;
  int body_reads_ = 0;
  // A list and not a single slot, so that a second reply is noticed instead of overwriting the
  // first.
  std::vector<SentReply> replies_;
};

// Passes every call to a real store, except a failure set for one kind of call; records
// the lifetimes uploads are published with.
class FaultyStore final : public store::ItemStore {
 public:
  // Keeps a reference: the inner store must outlive this wrapper and the items it hands out.
  explicit FaultyStore(store::ItemStore& inner) : inner_(inner) {}

  // An empty slot lets the call through. A set one fails every call of its kind until the test
  // clears it, and it is looked up at the time of the call, so it also affects an item already
  // being received.
  std::optional<StoreStatus> fail_receive, fail_append, fail_publish, fail_take;
  std::vector<std::chrono::nanoseconds> lifetimes;
  int receives = 0;

  asio::awaitable<store::StoreResult<std::unique_ptr<store::IncomingItem>>> Receive(
      std::string_view id, std::optional<uint64_t> announced_size) override {
    // Counted ahead of the injected failure, so this is the number of times the handler asked, not
    // the number of times the store agreed.
    ++receives;
    if (fail_receive) co_return *fail_receive;
    auto receiving = co_await inner_.Receive(id, announced_size);
    // The real store's own refusal goes on unchanged; only a successful result is wrapped.
    if (!receiving.ok()) co_return receiving;
    // The real item is wrapped so that its Append and Publish can be made to fail too. It is
    // turned into a pointer to the interface first, which is what the result carries.
    co_return std::unique_ptr<store::IncomingItem>(
        std::make_unique<Incoming>(*this, std::move(receiving.value)));
  }

  asio::awaitable<store::StoreResult<store::TakenItem>> Take(std::string_view id,
                                                             std::string* head) override {
    // Returns before the real store is asked, so an injected failure leaves the item in place for
    // a later take.
    if (fail_take) co_return *fail_take;
    co_return co_await inner_.Take(id, head);
  }

  // A take's failure is a peek's too: the two read the same item.
  asio::awaitable<store::StoreResult<uint64_t>> Peek(std::string_view id) override {
    if (fail_take) co_return *fail_take;
    co_return co_await inner_.Peek(id);
  }

 private:
  // Owns the real item but only refers to the FaultyStore, for its failure slots and its list of
  // lifetimes, so it must not outlive that store.
  class Incoming final : public store::IncomingItem {
   public:
    Incoming(FaultyStore& store, std::unique_ptr<store::IncomingItem> inner)
        : store_(store), inner_(std::move(inner)) {}
    asio::awaitable<StoreStatus> Append(std::string_view bytes) override {
      if (store_.fail_append) co_return *store_.fail_append;
      co_return co_await inner_->Append(bytes);
    }
    uint64_t size() const override { return inner_->size(); }
    asio::awaitable<StoreStatus> Publish(std::string_view id,
                                         std::chrono::nanoseconds lifetime) override {
      // Recorded before the failure check: an empty list therefore means that no publish was even
      // attempted, which is what the tests of refused bodies rely on.
      store_.lifetimes.push_back(lifetime);
      if (store_.fail_publish) co_return *store_.fail_publish;
      co_return co_await inner_->Publish(id, lifetime);
    }

   private:
    FaultyStore& store_;
    std::unique_ptr<store::IncomingItem> inner_;
  };

  store::ItemStore& inner_;
};

// A real store to run the handlers over.
class RealStore {
 public:
  // Needed because the fixture deletes the store through a pointer to this base.
  virtual ~RealStore() = default;
  virtual store::ItemStore& store() = 0;
};

class DirectoryStore final : public RealStore {
 public:
  DirectoryStore() : store_(dir_.path().string()) {}
  store::ItemStore& store() override { return store_; }

 private:
  // Declared before store_, which is built from its path: the directory exists before the store
  // opens it and goes away only after the store is destroyed.
  tavrin::testing::TempDir dir_;
  store::FilesystemStore store_;
};

class RedisBackedStore final : public RealStore {
 public:
  RedisBackedStore()
      : client_(store::redis::ParseRedisUrl(server_.url()).value(), store::StoreClientOptions()),
        store_(client_, "tavrin:", std::chrono::hours(1)) {
    // EXPECT and not ASSERT, since googletest's fatal assertions return from the function and
    // cannot be used in a constructor.
    EXPECT_TRUE(server_.ready());
    // Waits for the connection, so that a test's first request does not race with it and meet a
    // store that is not reachable yet.
    EXPECT_TRUE(tavrin::testing::Eventually([&] { return client_.connected(); }));
  }
  store::ItemStore& store() override { return store_; }

 private:
  // The order of these three members matters: the client needs the server's URL and the store
  // needs the client, and they are destroyed in reverse, the server last.
  tavrin::testing::RedisServer server_;
  store::redis::Client client_;
  store::RedisStore store_;
};

struct StoreKind {
  // Also becomes the suffix of the test's name, so it must be one that googletest accepts there:
  // letters and digits, no spaces or dashes.
  std::string name;
  // Called once by each test's fixture, so no test sees items left by another.
  std::function<std::unique_ptr<RealStore>()> make;
};

// googletest finds this by argument-dependent lookup, so it must stay in StoreKind's namespace.
// Without it a failing test would print the parameter as raw bytes.
void PrintTo(const StoreKind& kind, std::ostream* out) { *out << kind.name; }

// Runs each test over the store its parameter makes. Store, metrics and limits live as long as the
// test, while Serve builds a new handler for every request, so a result that depends on an earlier
// request can come only from that shared state.
class RelayHandlerTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  RelayHandlerTest() : real_(GetParam().make()), store_(real_->store()) {
    // 4 MiB, which leaves room for the largest bodies the tests upload, 3 MiB (3 << 20).
    settings_.MaxFileSize = 4 << 20;
  }

  // Serves one request from peer; what the handler logged.
  std::string Serve(FakeExchange& exchange, const char* peer = "192.0.2.1") {
    // Made once and then kept, so that the uploads a client has spent carry over to its next
    // request. A test therefore sets the rate, proxy and exemption settings before its first
    // request; MaxFileSize and WebPage reach each new handler through settings_ and may change in
    // between.
    if (!limits_) limits_.emplace(settings_);
    RelayHandler handler(settings_, store_, metrics_, *limits_,
                         boost::asio::ip::make_address(peer));
    ::testing::internal::CaptureStderr();
    // Drives the coroutine to its end before the captured text is fetched, so the returned log
    // holds all the handler wrote while serving. googletest allows one capture of stderr at a
    // time, so calls to Serve cannot be nested.
    RunToCompletion(handler.Serve(exchange));
    return ::testing::internal::GetCapturedStderr();
  }

  // Uploads body, read with the head when at_hand; the reply.
  SentReply Upload(std::string body, std::string* log = nullptr, bool at_hand = false) {
    FakeExchange exchange("POST", "/upload", std::move(body));
    exchange.set_at_hand(at_hand);
    std::string logged = Serve(exchange);
    if (log != nullptr) *log = logged;
    // Without a reply this is a SentReply with status 0. After a success the body is the new
    // item's ID, which tests pass straight on to Download.
    return exchange.reply().value_or(SentReply{});
  }

  // The ID goes into the target as it is, so a test can pass one that is percent-encoded, or badly
  // encoded.
  SentReply Download(std::string_view id, std::string* log = nullptr, std::string method = "GET") {
    FakeExchange exchange(std::move(method), "/download/" + std::string(id));
    std::string logged = Serve(exchange);
    if (log != nullptr) *log = logged;
    return exchange.reply().value_or(SentReply{});
  }

  // Declared before store_, which keeps a reference into it, so that it is built first and
  // destroyed last.
  std::unique_ptr<RealStore> real_;
  FaultyStore store_;
  Config settings_ = DefaultConfig();
  metrics::RelayMetrics metrics_{true};
  std::optional<ClientLimits> limits_;  // made from settings_ at the first request
};

// The relay's counters, to compare before and after: uploads, downloads, bytes received
// and sent, expired at download, then each refusal.
using Counts = std::vector<uint64_t>;
// The five plain counters take positions 0 to 4 and the refusals follow in the order of their
// enum. OneMore and the test below count on that 5; a counter added in front of the refusals must
// change it in both places.
Counts CountsOf(const metrics::RelayMetrics& m) {
  Counts counts = {m.uploads.value(), m.downloads.value(), m.bytes_received.value(),
                   m.bytes_sent.value(), m.expired_at_download.value()};
  for (const metrics::Counter& refusal : m.refusals) counts.push_back(refusal.value());
  return counts;
}
// Works on a copy, so the caller's snapshot stays as it was. A reason with the enum value 2 raises
// element 7. Comparing the whole list then shows that the expected refusal was counted and that
// nothing else moved.
Counts OneMore(Counts counts, metrics::Refusal reason) {
  ++counts[5 + static_cast<size_t>(reason)];
  return counts;
}
// Adds up the histogram's buckets to get the number of observations, whatever their durations
// were, so the tests do not depend on timing.
uint64_t Observed(const metrics::Histogram& histogram) {
  uint64_t observed = 0;
  for (uint64_t n : histogram.Read().counts) observed += n;
  return observed;
}

TEST_P(RelayHandlerTest, StoredAndDeliveredItemsAreCountedWithTheirBytes) {
  std::string id = Upload("sealed text").body;
  EXPECT_EQ(200, Download(id).status);
  EXPECT_EQ(404, Download(id).status);  // an answer, not a refusal
  EXPECT_EQ(200, Upload("sealed", nullptr, /*at_hand=*/true).status);
  // Lowered between requests: the 11 bytes of the next upload are now over the limit, while the
  // two earlier uploads were stored under the old one.
  settings_.MaxFileSize = 4;
  EXPECT_EQ(413, Upload("sealed text").status);
  // Two uploads, one download, 11 + 6 = 17 bytes received, 11 sent, none expired. The refused
  // upload adds nothing to the bytes received.
  Counts expected = {2, 1, 17, 11, 0};
  // Fills the refusals with zeros, so that the 413 is the only one expected.
  expected.resize(5 + metrics::kRefusals);
  EXPECT_EQ(OneMore(expected, metrics::Refusal::kTooLarge), CountsOf(metrics_));
  using metrics::StoreOperation;
  // Not the 413's; the one store call of a body at hand is timed as both.
  EXPECT_EQ(2u, Observed(metrics_.StoreSeconds(StoreOperation::kReceive)));
  EXPECT_EQ(2u, Observed(metrics_.StoreSeconds(StoreOperation::kPublish)));
  // The take that found nothing is timed like the one that succeeded.
  EXPECT_EQ(2u, Observed(metrics_.StoreSeconds(StoreOperation::kTake)));
  // Requests are timed whatever their outcome: the refused upload is the third.
  EXPECT_EQ(3u, Observed(metrics_.RequestSeconds(metrics::Route::kUpload)));
  EXPECT_EQ(2u, Observed(metrics_.RequestSeconds(metrics::Route::kDownload)));
}

TEST_P(RelayHandlerTest, AnUploadIsStoredAndHandedOutOnceWhole) {
  // Empty, less than a piece, a whole piece, a piece and a byte, several pieces (the
  // session's pieces, and the stores' own split between an item's head and the rest);
  // streamed, or at hand where it fits one piece.
  for (size_t size :
       {size_t{0}, size_t{1000}, http::kBodyPieceSize, http::kBodyPieceSize + 1, size_t{3} << 20})
    for (bool at_hand : {false, true}) {
      std::string body = PatternedContent(size);
      std::string log;
      SentReply stored = Upload(body, &log, at_hand);
      // Fatal, because the body is used as an item ID from here on and an error text would only
      // cause misleading failures below.
      ASSERT_EQ(200, stored.status) << size << ": " << stored.body;
      EXPECT_FALSE(stored.closing);
      const std::string& id = stored.body;
      EXPECT_TRUE(protocol::IsMintedItemId(id)) << id;
      EXPECT_THAT(log,
                  HasSubstr(" Stored new item: " + id + " (" + std::to_string(size) + " bytes)\n"));

      SentReply taken = Download(id, &log);
      EXPECT_EQ(200, taken.status) << size;
      EXPECT_EQ(size, taken.content_length);
      // Compared inside EXPECT_TRUE so that a mismatch reports two sizes and does not print
      // megabytes of content.
      EXPECT_TRUE(taken.body == body) << size << ": got " << taken.body.size() << " bytes";
      EXPECT_THAT(log, HasSubstr(" Item retrieved and burned: " + id + "\n"));

      SentReply again = Download(id, &log);
      EXPECT_EQ(404, again.status) << size;
      EXPECT_EQ("File not found or already burnt\n", again.body);
      EXPECT_EQ("", log);
    }
}

TEST_P(RelayHandlerTest, AnIdIsDecodedBeforeTheStoreSeesIt) {
  std::string id = Upload("sealed").body;
  std::string encoded = id;
  // Writes the first character as its two hex digits, high half first: 'A' is 0x41, so it becomes
  // "%41". The stored item is found only if the handler turns that back into the character.
  encoded.replace(0, 1,
                  "%" + std::string(1, "0123456789abcdef"[id[0] >> 4]) +
                      std::string(1, "0123456789abcdef"[id[0] & 15]));
  EXPECT_EQ("sealed", Download(encoded).body);

  // "zz" is not a pair of hex digits, so the request counts as malformed and the connection
  // closes. An ID that was merely unknown would get a 404.
  SentReply bad = Download("%zz" + id);
  EXPECT_EQ(400, bad.status);
  EXPECT_EQ("400 Bad Request\n", bad.body);
  EXPECT_TRUE(bad.closing);
}

TEST_P(RelayHandlerTest, AnUploadOverTheLimitIsRefusedWithoutStoringIt) {
  // The body below is one byte over this, a full piece and 11 bytes. Sent chunked, its first piece
  // passes and the second breaks the limit (piece + 11 > piece + 10), so the refusal comes in the
  // middle of an upload; announced, the length alone is enough.
  settings_.MaxFileSize = http::kBodyPieceSize + 10;
  struct Case {
    std::string name;
    bool announced;
  };
  for (const Case& c : {Case{"announced", true}, Case{"chunked", false}}) {
    FakeExchange exchange("POST", "/upload", PatternedContent(settings_.MaxFileSize + 1));
    exchange.set_announced(c.announced);
    std::string log = Serve(exchange);
    std::optional<SentReply> reply = exchange.reply();
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(413, reply->status) << c.name;
    EXPECT_EQ("File too large\n", reply->body) << c.name;
    EXPECT_TRUE(reply->closing) << c.name;
    EXPECT_THAT(log, HasSubstr(" Upload rejected: too large\n")) << c.name;
    EXPECT_TRUE(store_.lifetimes.empty()) << c.name << ": published";
  }
  // The one call comes from the chunked case, where the size is not known when the store is asked.
  EXPECT_EQ(1, store_.receives);  // an announced length over the limit reaches no store

  settings_.MaxFileSize = 1000;
  EXPECT_EQ(200, Upload(PatternedContent(1000)).status);  // the limit itself is allowed
}

TEST_P(RelayHandlerTest, ABodyThatCannotBeReadIsNotStoredAndItsCauseIsLogged) {
  struct Case {
    BodyRead end;
    int status;  // 0: no reply
    std::string body;
    std::string log;  // empty: nothing logged
  };
  // The first five causes share one reply and differ only in their log line, so the log is where
  // they can be told apart. A malformed request is answered without a line, and a client that is
  // gone gets neither.
  const Case cases[] = {
      {BodyRead::kTooLarge, 413, "File too large\n", "Upload rejected: too large\n"},
      {BodyRead::kGarbled, 413, "File too large\n", "Upload rejected: malformed body\n"},
      {BodyRead::kBrokenOff, 413, "File too large\n", "Upload broken off by the client\n"},
      {BodyRead::kTimedOut, 413, "File too large\n", "Upload cut off: too slow\n"},
      {BodyRead::kStopped, 413, "File too large\n", "Upload cut off: the relay is stopping\n"},
      {BodyRead::kMalformed, 400, "400 Bad Request\n", ""},
      {BodyRead::kGone, 0, "", ""},
  };
  for (const Case& c : cases) {
    FakeExchange exchange("POST", "/upload", "sealed text");
    // The end comes after the 11 bytes have been handed out, so the handler learns of the failure
    // with a whole piece already read.
    exchange.EndBodyWith(c.end);
    const std::string log = Serve(exchange);
    if (c.log.empty()) {
      EXPECT_EQ("", log) << c.status;
    } else {
      EXPECT_THAT(log, HasSubstr(" " + c.log));
      // Exactly one line, so that a cut-off upload is not reported a second time as a store
      // failure.
      EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;
    }
    if (c.status == 0) {
      EXPECT_FALSE(exchange.reply()) << c.body;
    } else {
      std::optional<SentReply> reply = exchange.reply();
      ASSERT_TRUE(reply) << c.status;
      EXPECT_EQ(c.status, reply->status);
      EXPECT_EQ(c.body, reply->body);
      EXPECT_TRUE(reply->closing) << c.status;
    }
    EXPECT_TRUE(store_.lifetimes.empty()) << c.status << ": published";
  }
}

TEST_P(RelayHandlerTest, EachStoreFailureOfAnUploadHasItsReplyAndLogLine) {
  struct Case {
    // A pointer to member that picks which of the FaultyStore's failure slots the row sets.
    std::optional<StoreStatus> FaultyStore::*stage;
    StoreOutcome outcome;
    int status;
    std::string body;
    std::string log;
    metrics::Refusal counted;
  };
  const Case cases[] = {
      {&FaultyStore::fail_receive, StoreOutcome::kFull, 507, "Storage full\n",
       "Upload refused: why\n", metrics::Refusal::kStoreFull},
      {&FaultyStore::fail_append, StoreOutcome::kFull, 507, "Storage full\n",
       "Upload refused: why\n", metrics::Refusal::kStoreFull},
      {&FaultyStore::fail_receive, StoreOutcome::kUnavailable, 503, "Storage unavailable\n",
       "Store unavailable: why\n", metrics::Refusal::kStoreUnavailable},
      {&FaultyStore::fail_publish, StoreOutcome::kUnavailable, 503, "Storage unavailable\n",
       "Store unavailable: why\n", metrics::Refusal::kStoreUnavailable},
      {&FaultyStore::fail_append, StoreOutcome::kStorageError, 500, "Storage error\n",
       "Disk write error: why\n", metrics::Refusal::kStoreError},
      {&FaultyStore::fail_publish, StoreOutcome::kStorageError, 500, "Storage error\n",
       "Disk write error: why\n", metrics::Refusal::kStoreError},
  };
  for (const Case& c : cases)
    for (bool at_hand : {false, true}) {
      // Set for this one upload and cleared right after it; left in place, an earlier stage would
      // hide the failure the next row is about.
      store_.*c.stage = StoreStatus::Failed(c.outcome, "why");
      std::string log;
      const Counts before = CountsOf(metrics_);
      SentReply reply = Upload("sealed text", &log, at_hand);
      store_.*c.stage = std::nullopt;
      // Only the refusal's counter may move: a failed upload counts neither as an upload nor
      // towards the bytes received.
      EXPECT_EQ(OneMore(before, c.counted), CountsOf(metrics_)) << c.log;
      EXPECT_EQ(c.status, reply.status) << c.log;
      EXPECT_EQ(c.body, reply.body) << c.log;
      // Unlike a body that cannot be read, a store failure does not cost the client its
      // connection.
      EXPECT_FALSE(reply.closing) << c.log;
      if (c.outcome == StoreOutcome::kUnavailable) {
        // Lines for an outage are folded across requests: a row may find its line counted
        // into the next one instead of written.
        EXPECT_THAT(log, AnyOf(IsEmpty(), HasSubstr(" Store unavailable: why")));
      } else {
        EXPECT_THAT(log, HasSubstr(" " + c.log));
      }
      // Matters most for the rows that fail in Publish, where all the bytes were already accepted.
      EXPECT_THAT(log, Not(HasSubstr("Stored new item")));
    }
}

TEST_P(RelayHandlerTest, EachStoreFailureOfADownloadHasItsReplyAndLogLine) {
  struct Case {
    StoreOutcome outcome;
    std::string detail;
    int status;
    std::string body;
    std::string log;  // empty: nothing logged
    std::optional<metrics::Refusal> counted;
  };
  // A missing item is an ordinary answer, so it is neither counted nor logged. The last row has a
  // read error without a detail: it still counts as a store error but writes no line.
  const Case cases[] = {
      {StoreOutcome::kMissing, "", 404, "File not found or already burnt\n", "", std::nullopt},
      {StoreOutcome::kUnavailable, "why", 503, "Storage unavailable\n", "Store unavailable: why\n",
       metrics::Refusal::kStoreUnavailable},
      {StoreOutcome::kReadError, "why", 500, "Read error\n", "Read error: why\n",
       metrics::Refusal::kStoreError},
      {StoreOutcome::kReadError, "", 500, "Read error\n", "", metrics::Refusal::kStoreError},
  };
  // One item serves all the rows, because the injected failures keep the takes from reaching the
  // real store.
  std::string id = Upload("sealed text").body;
  for (const Case& c : cases) {
    // HEAD goes through Peek and GET through Take; fail_take fails both, and both must give the
    // same reply, count and line.
    for (const char* method : {"GET", "HEAD"}) {
      store_.fail_take = StoreStatus::Failed(c.outcome, c.detail);
      std::string log;
      const Counts before = CountsOf(metrics_);
      SentReply reply = Download(id, &log, method);
      EXPECT_EQ(c.counted ? OneMore(before, *c.counted) : before, CountsOf(metrics_)) << c.body;
      EXPECT_EQ(c.status, reply.status) << method << " " << c.body;
      EXPECT_EQ(c.body, reply.body);
      if (c.log.empty()) {
        EXPECT_EQ("", log) << c.body;
      } else if (c.outcome == StoreOutcome::kUnavailable) {
        EXPECT_THAT(log, AnyOf(IsEmpty(), HasSubstr(" " + c.log)));  // folded, as for uploads
      } else {
        EXPECT_THAT(log, HasSubstr(" " + c.log));
      }
    }
  }
  store_.fail_take = std::nullopt;
  EXPECT_EQ("sealed text", Download(id).body);  // a failed take left the item where it was
}

TEST_P(RelayHandlerTest, HeadOnAnItemAnswersAsGetWouldAndLeavesIt) {
  for (size_t size : {size_t{0}, size_t{1000}, size_t{3} << 20}) {
    const std::string body = PatternedContent(size);
    const std::string id = Upload(body).body;
    std::string log;
    // Two looks, because the second would find nothing if the first had taken the item.
    for (int look = 0; look < 2; ++look) {
      SentReply described = Download(id, &log, "HEAD");
      EXPECT_EQ(200, described.status) << size;
      // Checked against the stored size, since a HEAD learns the length without the bytes.
      EXPECT_EQ(size, described.content_length);
      EXPECT_EQ(http::ContentType::kPlainText, described.type);
      EXPECT_EQ("", log) << "nothing is handed out";
    }
    SentReply taken = Download(id);
    EXPECT_EQ(200, taken.status) << size;
    EXPECT_TRUE(taken.body == body) << size;
    SentReply gone = Download(id, &log, "HEAD");
    EXPECT_EQ(404, gone.status) << size;
    EXPECT_EQ("File not found or already burnt\n", gone.body);
  }
  // One GET for each of the three sizes; the nine HEAD requests add nothing.
  EXPECT_EQ(3u, metrics_.downloads.value()) << "a HEAD counts as no download";
}

TEST_P(RelayHandlerTest, TheExpiryHeaderSetsTheLifetimeTheStoreIsGiven) {
  struct Case {
    // The values of the expiry header as separate fields, to cover a header that is sent more than
    // once.
    std::vector<std::string> fields;
    std::chrono::nanoseconds lifetime;
  };
  // A header that is absent, not a number, zero or contradictory does not fail the upload: the
  // item is stored with kForever. Repeating the same value is no contradiction.
  const Case cases[] = {
      {{}, kForever},
      {{"600"}, std::chrono::seconds(600)},
      {{"600", "600"}, std::chrono::seconds(600)},
      {{"600", "60"}, kForever},  // fields that disagree are no request at all
      {{"soon"}, kForever},
      {{"0"}, kForever},
  };
  for (const Case& c : cases)
    for (bool at_hand : {false, true}) {
      store_.lifetimes.clear();
      FakeExchange exchange("POST", "/upload", "sealed text");
      exchange.set_at_hand(at_hand);
      for (const std::string& field : c.fields) exchange.mutable_head().expire_after.Add(field);
      Serve(exchange);
      ASSERT_EQ(200, exchange.reply().value_or(SentReply{}).status);
      // Comparing the whole list also checks that the item was published exactly once.
      EXPECT_EQ(std::vector<std::chrono::nanoseconds>{c.lifetime}, store_.lifetimes)
          << ::testing::PrintToString(c.fields);
    }
}

TEST_P(RelayHandlerTest, RoutesThatStoreNothingAnswerByMethodAndSetting) {
  struct Case {
    std::string method;
    std::string target;
    bool web_page;
    int status;
    std::string body;  // "<page>": the page's own
    std::string location;
    std::string allow = "";  // a 405's Allow header line
  };
  // The redirect comes before the lookup of the route: /x/../nothing is sent on to /nothing
  // although nothing is served there. Only the GET redirect carries a link in its body, the POST
  // one is empty. The root exists only while the page is switched on; otherwise it is a 404 like
  // any unknown path.
  const Case cases[] = {
      {"GET", "/upload", false, 405, "Method not allowed\n", "", "Allow: POST\r\n"},
      {"GET", "/nothing", false, 404, "404 page not found\n", ""},
      {"GET", "/", false, 404, "404 page not found\n", ""},
      {"GET", "/", true, 200, "<page>", ""},
      {"POST", "/", true, 405, "Method not allowed\n", "", "Allow: GET, HEAD\r\n"},
      {"POST", "//upload", false, 301, "", "/upload"},
      {"GET", "/x/../nothing", false, 301, "<a href=\"/nothing\">Moved Permanently</a>.\n",
       "/nothing"},
      {"GET", "no-slash", false, 400, "400 Bad Request\n", ""},
  };
  for (const Case& c : cases) {
    settings_.WebPage = c.web_page;
    FakeExchange exchange(c.method, c.target);
    EXPECT_EQ("", Serve(exchange)) << c.method << " " << c.target;
    std::optional<SentReply> reply = exchange.reply();
    ASSERT_TRUE(reply) << c.method << " " << c.target;
    EXPECT_EQ(c.status, reply->status) << c.method << " " << c.target;
    EXPECT_EQ(c.location, reply->location) << c.target;
    // Checked only for rows that name an Allow line; the page's own header lines are matched
    // separately below.
    if (!c.allow.empty()) {
      EXPECT_EQ(c.allow, reply->extra) << c.method << " " << c.target;
    }
    if (c.body == "<page>") {
      EXPECT_THAT(reply->body, HasSubstr("<html")) << c.target;
      EXPECT_THAT(reply->extra, HasSubstr("Content-Type: text/html; charset=utf-8\r\n"));
      EXPECT_THAT(reply->extra, HasSubstr("Content-Security-Policy: default-src 'none'"));
    } else {
      EXPECT_EQ(c.body, reply->body) << c.method << " " << c.target;
    }
    // These replies depend on the head alone, so the body is left unread.
    EXPECT_EQ(0, exchange.body_reads()) << c.target;
  }
  EXPECT_EQ(0, store_.receives);
}

TEST_P(RelayHandlerTest, UploadsFromAnotherSiteAreRefusedBeforeTheStoreIsAsked) {
  struct Case {
    std::string origin, fetch_site;
    int status;
  };
  // Either header is enough to refuse an upload: a foreign Origin without Sec-Fetch-Site, or
  // "cross-site" without an Origin. With neither, as from a client that is no browser, the upload
  // is accepted.
  const Case cases[] = {
      {"", "", 200},
      {"http://relay.example", "same-origin", 200},
      {"http://evil.example", "", 403},
      {"", "cross-site", 403},
  };
  for (const Case& c : cases) {
    FakeExchange exchange("POST", "/upload", "sealed");
    exchange.mutable_head().host = "relay.example";
    exchange.mutable_head().origin = c.origin;
    exchange.mutable_head().fetch_site = c.fetch_site;
    const int receives = store_.receives;
    const Counts before = CountsOf(metrics_);
    // An IPv6 peer, to show that the log names its /64 network and not the single address:
    // 2001:db8:1:2::3 appears as 2001:db8:1:2::/64.
    const std::string log = Serve(exchange, "2001:db8:1:2::3");
    SentReply reply = exchange.reply().value_or(SentReply{});
    EXPECT_EQ(c.status, reply.status) << c.origin << c.fetch_site;
    if (c.status != 403) continue;
    EXPECT_EQ("Uploads from other sites are refused\n", reply.body);
    EXPECT_EQ(receives, store_.receives);
    // Folded across requests, as a flood of them would be.
    EXPECT_THAT(log, AnyOf(IsEmpty(), HasSubstr(" Upload from another site refused: "
                                                "2001:db8:1:2::/64")));
    // The reply is a 403, but it is counted under kBadRequest.
    EXPECT_EQ(OneMore(before, metrics::Refusal::kBadRequest), CountsOf(metrics_));
  }
}

TEST_P(RelayHandlerTest, AClientOverItsUploadRateIsToldWhenToComeBack) {
  // One upload a minute after a burst of two: the first two pass and the third must wait for a
  // full new one. That is 60 seconds, or 59 once part of the first second has gone by, hence the
  // two values accepted for Retry-After below.
  settings_.UploadRate = 1;
  settings_.UploadBurst = 2;
  settings_.TrustedProxies = "10.0.0.0/8";
  settings_.RateLimitExempt = "198.51.100.0/24";
  // Uploads from `from`, forwarded for `client` when set.
  auto upload = [&](const char* from, const char* client, std::string* log = nullptr) {
    FakeExchange exchange("POST", "/upload", "sealed");
    if (client != nullptr) exchange.mutable_head().forwarded_for = client;
    std::string logged = Serve(exchange, from);
    if (log != nullptr) *log = logged;
    return exchange.reply().value_or(SentReply{});
  };
  // Keeps the ID for the last check, and spends the first of the two uploads.
  const std::string id = upload("192.0.2.1", nullptr).body;
  ASSERT_EQ(200, upload("192.0.2.1", nullptr).status);
  const Counts before = CountsOf(metrics_);
  std::string log;
  SentReply refused = upload("192.0.2.1", nullptr, &log);
  EXPECT_EQ(429, refused.status);
  EXPECT_EQ("Too many uploads\n", refused.body);
  EXPECT_THAT(refused.extra, ::testing::MatchesRegex("Retry-After: (59|60)\r\n"));
  EXPECT_THAT(log, AnyOf(IsEmpty(), HasSubstr(" Upload rate limited: 192.0.2.1")));
  EXPECT_EQ(OneMore(before, metrics::Refusal::kRateLimited), CountsOf(metrics_));

  // The same client through a trusted proxy is the same client; a proxy that is not
  // trusted names nobody but itself.
  EXPECT_EQ(429, upload("10.1.1.1", "192.0.2.1").status);
  // Through the same trusted proxy another client has its own allowance, so the proxy's address is
  // not what is being counted.
  EXPECT_EQ(200, upload("10.1.1.1", "192.0.2.99").status);
  EXPECT_EQ(429, upload("192.0.2.1", "192.0.2.99").status);
  // Other clients, exempt ones, and downloads are not held back.
  EXPECT_EQ(200, upload("192.0.2.2", nullptr).status);
  // Five in a row, more than the burst of two, so they pass only because of the exemption.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(200, upload("198.51.100.4", nullptr).status);
  EXPECT_EQ(200, Download(id).status);
}

// A plain TEST: Refusal and TimedOut are called directly and no item is involved, so one kind of
// store is enough.
TEST(RelayHandlerRefusalTest, TheSessionsRefusalsAreTheRelaysTexts) {
  tavrin::testing::TempDir dir;
  store::FilesystemStore store(dir.path().string());
  Config settings = DefaultConfig();
  metrics::RelayMetrics metrics;
  ClientLimits limits(settings);
  RelayHandler handler(settings, store, metrics, limits, boost::asio::ip::make_address("::1"));
  http::TextReply malformed = handler.Refusal(http::Fault::kMalformed);
  EXPECT_EQ(400, malformed.status);
  EXPECT_EQ("400 Bad Request\n", malformed.body);
  http::TextReply too_large = handler.Refusal(http::Fault::kHeadTooLarge);
  EXPECT_EQ(431, too_large.status);
  EXPECT_EQ("431 Request Header Fields Too Large\n", too_large.body);
  http::TextReply too_long = handler.Refusal(http::Fault::kTargetTooLong);
  EXPECT_EQ(414, too_long.status);
  EXPECT_EQ("414 URI Too Long\n", too_long.body);
  EXPECT_EQ(1u, metrics.refusals[static_cast<size_t>(metrics::Refusal::kBadRequest)].value());
  // Two, because a head that is too large and a target that is too long are counted under the same
  // reason, although their replies differ (431 and 414).
  EXPECT_EQ(2u, metrics.refusals[static_cast<size_t>(metrics::Refusal::kHeadTooLarge)].value());
  handler.TimedOut();
  EXPECT_EQ(1u, metrics.refusals[static_cast<size_t>(metrics::Refusal::kTimeout)].value());
}

// Runs every TEST_P above once per store. The factories are only called by a test's fixture, so a
// Redis server is started just for the tests that run over Redis.
INSTANTIATE_TEST_SUITE_P(
    Stores, RelayHandlerTest,
    ::testing::Values(StoreKind{"StorageDirectory",
                                [] { return std::make_unique<DirectoryStore>(); }},
                      StoreKind{"Redis", [] { return std::make_unique<RedisBackedStore>(); }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavrin::server
