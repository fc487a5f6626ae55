// Each item's own expiry and the relay's retention, seen from outside: an item past either
// is answered exactly as one never stored, at once rather than at the next hourly sweep,
// and a lifetime the relay cannot read leaves the upload as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/drop_client.h"
#include "support/item_ids.h"
#include "support/raw_http.h"
#include "support/relay.h"
#include "support/reply_checks.h"

namespace tavrin::testing {
namespace {

using ::testing::IsEmpty;

constexpr char kHeader[] = "Tavrin-Expire-After: ";
// Longer than the shortest lifetime and retention used here (one second), with room for a
// slow machine; the only wait of the test.
constexpr std::chrono::milliseconds kWait(2500);

struct Upload {
  std::string what;
  std::string id;
  bool kept;  // still there after the wait
};

class ServerExpiryTest : public ::testing::Test {
 protected:
  // A relay keeping items for a day, and one keeping them for a second.
  ServerExpiryTest() : day_(Retention("24h")), second_(Retention("1s")) {}

  static RelayOptions Retention(std::string retention) {
    RelayOptions options;
    options.retention = std::move(retention);
    return options;
  }

  // `tavrin send` with the extra flags; returns what the receiver needs.
  Drop Send(const Relay& relay, const std::vector<std::string>& flags) {
    ProcessExit sent = RunSend(relay.url(), file_, In(sender_), flags);
    EXPECT_EQ(0, sent.status) << sent.out;
    return DropIn(sent.out);
  }

  // An upload with the given expiry header lines, answered as any other upload.
  std::string UploadWith(Relay& relay, const std::vector<std::string>& headers) {
    const std::string body = "sealed text";
    HttpReply reply = Exchange(relay.port(), "POST", "/upload", body, headers);
    EXPECT_TRUE(IsTextReply(reply, "HTTP/1.1 200 OK", reply.body));
    EXPECT_TRUE(IsMintedItemId(reply.body)) << reply.body;
    EXPECT_TRUE(relay.process().WaitForOutput(
        "Stored new item: " + reply.body + " (" + std::to_string(body.size()) + " bytes)\n",
        std::chrono::seconds(10), true));
    return reply.body;
  }

  TempDir sender_, receiver_;
  std::string file_ = sender_.Write("note.txt", "meet at noon").string();
  Relay day_, second_;
};

// A reply's headers but its Date, which moves on with the clock between two requests.
HeaderList WithoutDate(HeaderList headers) {
  std::erase_if(headers, [](const auto& header) { return header.first == "Date"; });
  return headers;
}

TEST_F(ServerExpiryTest, ItemsLiveForTheShorterOfTheirOwnExpiryAndTheRetention) {
  ASSERT_TRUE(day_.ready() && second_.ready());
  const std::string huge(100, '9');
  const Drop client_short = Send(day_, {"-expire", "1s"});
  const Drop client_plain = Send(day_, {});
  const Drop client_long = Send(second_, {"-expire", "1h"});
  const std::vector<Upload> uploads = {
      {"no header, retention 1s", UploadWith(second_, {}), false},
      {"1s", UploadWith(day_, {kHeader + std::string("1")}), false},
      {"1s twice", UploadWith(day_, {kHeader + std::string("1"), kHeader + std::string("1")}),
       false},
      {"1s and 2s disagree",
       UploadWith(day_, {kHeader + std::string("1"), kHeader + std::string("2")}), true},
      {"1s and unreadable",
       UploadWith(day_, {kHeader + std::string("1"), kHeader + std::string("x")}), true},
      {"beyond every integer type", UploadWith(day_, {kHeader + huge}), true},
      {"beyond every integer type, retention 1s", UploadWith(second_, {kHeader + huge}), false},
      {"signed", UploadWith(day_, {kHeader + std::string("+1")}), true},
      {"zero", UploadWith(day_, {kHeader + std::string("0")}), true},
      {"a duration, not seconds", UploadWith(day_, {kHeader + std::string("1s")}), true},
      {"spaces inside", UploadWith(day_, {kHeader + std::string("1 0")}), true},
      {"empty", UploadWith(day_, {"Tavrin-Expire-After:"}), true},
      {"unreadable, retention 1s", UploadWith(second_, {kHeader + std::string("soon")}), false},
  };
  std::this_thread::sleep_for(kWait);

  // Before this, no sweep has run since the relays started.
  const HttpReply never_stored =
      Exchange(second_.port(), "GET", std::string("/download/") + kUnknownItemId);
  for (const Upload& upload : uploads) {
    Relay& relay = upload.what.ends_with("retention 1s") ? second_ : day_;
    HttpReply reply = Exchange(relay.port(), "GET", "/download/" + upload.id);
    if (upload.kept) {
      EXPECT_TRUE(IsTextReply(reply, "HTTP/1.1 200 OK", "sealed text")) << upload.what;
    } else {
      EXPECT_EQ(never_stored.status_line, reply.status_line) << upload.what;
      EXPECT_EQ(WithoutDate(never_stored.headers), WithoutDate(reply.headers)) << upload.what;
      EXPECT_EQ(never_stored.body, reply.body) << upload.what;
    }
  }

  const std::string missing =
      "Connecting to Dead Drop...\nError: File not found, expired, or already retrieved.\n";
  for (const auto& [relay, drop] :
       {std::pair{&day_, client_short}, std::pair{&second_, client_long}}) {
    ProcessExit got = RunGet(relay->url(), drop.id, drop.key, In(receiver_));
    EXPECT_EQ(1, got.status) << got.out;
    EXPECT_EQ(missing, got.out);
  }
  ProcessExit got = RunGet(day_.url(), client_plain.id, client_plain.key, In(receiver_));
  EXPECT_EQ(0, got.status) << got.out;
  EXPECT_EQ("meet at noon", ReadFileOrMissing(receiver_ / "downloaded_note.txt"));

  // The expired items were burned by the requests that found them, not left for a sweep,
  // and the log names each as the sweep would.
  EXPECT_THAT(ListDir(day_.storage()), IsEmpty());
  EXPECT_THAT(ListDir(second_.storage()), IsEmpty());
  for (const Upload& upload : uploads) {
    Relay& relay = upload.what.ends_with("retention 1s") ? second_ : day_;
    const std::string line = "Expired and removed: " + upload.id + "\n";
    if (upload.kept) {
      EXPECT_EQ(std::string::npos, relay.process().ErrSoFar().find(line)) << upload.what;
    } else {
      EXPECT_TRUE(relay.process().WaitForOutput(line, std::chrono::seconds(10), true))
          << upload.what;
    }
  }
}

}  // namespace
}  // namespace tavrin::testing
