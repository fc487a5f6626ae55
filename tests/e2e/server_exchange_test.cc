// The relay's two endpoints seen from a client: upload, download, burn, and their refusals.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "support/pieces.h"
#include "support/raw_http.h"
#include "support/relay.h"
#include "support/reply_checks.h"

namespace tavrin::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Follows one item through its whole life: stored under its id, delivered once, then gone. The
// storage directory is looked at between the requests, so the test sees the file appear after the
// upload and vanish after the first download, not just the replies.
TEST(ServerExchangeTest, UploadStoresOneFileAndDownloadBurnsIt) {
  Relay relay;
  ASSERT_TRUE(relay.ready());
  const std::string body = "sealed-envelope-text_with-url-safe==";
  std::string id = UploadItem(relay, body);
  ASSERT_FALSE(id.empty());
  EXPECT_THAT(ListDir(relay.storage()), ElementsAre(id));
  EXPECT_EQ(body, ReadFileOrMissing(relay.storage() / id));
  struct stat st;
  ASSERT_EQ(0, stat((relay.storage() / id).c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // umask can only be read by setting it, so the test sets 0 and puts the old value back at once.
  // With a mask of 022 the item must have mode 0644; with 077 the same expression gives 0600.
  mode_t mask = umask(0);
  umask(mask);  // the relay inherited this process's mask
  EXPECT_EQ(0644u & ~mask, st.st_mode & 0777);
  // The log comes over a separate channel from the reply, so it is waited for rather than compared
  // at once. For this body the line ends in "(36 bytes)".
  EXPECT_TRUE(relay.process().WaitForOutput(
      "Stored new item: " + id + " (" + std::to_string(body.size()) + " bytes)\n", kLogWait, true));

  HttpReply first = Exchange(relay.port(), "GET", "/download/" + id);
  EXPECT_TRUE(IsTextReply(first, "HTTP/1.1 200 OK", body));
  EXPECT_THAT(ListDir(relay.storage()), IsEmpty());
  EXPECT_TRUE(
      relay.process().WaitForOutput("Item retrieved and burned: " + id + "\n", kLogWait, true));

  HttpReply second = Exchange(relay.port(), "GET", "/download/" + id);
  EXPECT_TRUE(IsTextReply(second, "HTTP/1.1 404 Not Found", "File not found or already burnt\n"));
}

// Each round uploads an item of its own, because a delivery burns it and would leave nothing for
// the next method.
TEST(ServerExchangeTest, EveryMethodButHeadOnAnItemDeliversItOnce) {
  Relay relay;
  ASSERT_TRUE(relay.ready());
  for (std::string method : {"GET", "POST", "PUT", "DELETE", "HEAD", "PATCH"}) {
    const std::string body = "<html>item for " + method + "</html>";
    std::string id = UploadItem(relay, body);
    // A reply to HEAD announces a length but carries no body, so the reader has to be told, or it
    // would wait for bytes that never come.
    bool head = method == "HEAD";
    RawConnection connection(relay.port());
    connection.Send(BuildRequest(method, "/download/" + id));
    EXPECT_TRUE(IsTextReply(connection.ReadReply(head), "HTTP/1.1 200 OK", body, head))
        << method << ": stored bytes are never served as anything but plain text";
    if (head) {  // answered as GET would be, and the item stays for the GET
      EXPECT_THAT(ListDir(relay.storage()), ElementsAre(id));
      EXPECT_EQ(body, Exchange(relay.port(), "GET", "/download/" + id).body);
    }
    // In the HEAD round the GET just above has taken the item, so these two checks hold for all
    // six methods.
    EXPECT_THAT(ListDir(relay.storage()), IsEmpty()) << method;
    EXPECT_EQ(404, Exchange(relay.port(), "GET", "/download/" + id).status) << method;
  }
}

// Method names are case-sensitive in HTTP, so "post" has to be refused like any other wrong
// method. Each request carries a body, so one accepted by mistake would leave a file for the check
// after the loop to find.
TEST(ServerExchangeTest, OnlyPostUploads) {
  Relay relay;
  ASSERT_TRUE(relay.ready());
  for (std::string method : {"GET", "PUT", "HEAD", "DELETE", "OPTIONS", "post", "PATCH"}) {
    bool head = method == "HEAD";
    RawConnection connection(relay.port());
    connection.Send(BuildRequest(method, "/upload", "would-be item"));
    EXPECT_TRUE(IsTextReply(connection.ReadReply(head), "HTTP/1.1 405 Method Not Allowed",
                            "Method not allowed\n", head))
        << method;
  }
  EXPECT_THAT(ListDir(relay.storage()), IsEmpty());
}

// One upload and its expected outcome; body_size counts the content alone, without the chunk
// framing.
struct LimitCase {
  size_t body_size;
  bool chunked;
  bool accepted;
};

// Cases that share one relay, since the limit is an option given when the relay is created.
struct LimitGroup {
  int64_t max_file_size;
  std::vector<LimitCase> cases;
};

TEST(ServerExchangeTest, BodiesUpToTheLimitAreStoredAndLargerOnesLeaveNothing) {
  // The limit itself is still allowed: with 64, a body of 64 bytes is stored and one of 65 is
  // refused. Both are also sent chunked, where the head announces no total and the size shows only
  // as the body arrives. With 0, an empty body is still stored.
  const LimitGroup groups[] = {
      {64,
       {{64, false, true},
        {65, false, false},
        {64, true, true},
        {65, true, false},
        {0, false, true}}},
      {0, {{0, false, true}, {1, false, false}, {1, true, false}}},
      {-5, {{0, false, true}, {1, false, false}}},  // a negative limit counts as 0
      {300000, {{300001, false, false}}},
  };
  for (const LimitGroup& group : groups) {
    RelayOptions options;
    options.max_file_size = group.max_file_size;
    Relay relay(options);
    ASSERT_TRUE(relay.ready());
    for (const LimitCase& c : group.cases) {
      SCOPED_TRACE("limit " + std::to_string(group.max_file_size) + ", body " +
                   std::to_string(c.body_size) + (c.chunked ? " chunked" : ""));
      const std::string body(c.body_size, 'b');
      RawConnection connection(relay.port());
      connection.Send(c.chunked
                          ? BuildRequest("POST", "/upload", ChunkedBody(CutInSizes(body, {10})),
                                         {"Transfer-Encoding: chunked"}, false)
                          : BuildRequest("POST", "/upload", body));
      HttpReply reply = connection.ReadReply();
      if (c.accepted) {
        // The reply's body is the new item's id, not known beforehand, so it is compared with
        // itself here; the directory listing on the next line is what ties it to a stored file.
        EXPECT_TRUE(IsTextReply(reply, "HTTP/1.1 200 OK", reply.body));
        EXPECT_THAT(ListDir(relay.storage()), ElementsAre(reply.body));
        EXPECT_EQ(body, ReadFileOrMissing(relay.storage() / reply.body));
        // Taken off the disk directly so that the next case starts from an empty directory; the
        // checks for exactly one file and for none both depend on that.
        std::filesystem::remove(relay.storage() / reply.body);
      } else {
        EXPECT_TRUE(
            IsTextReply(reply, "HTTP/1.1 413 Request Entity Too Large", "File too large\n"));
        // The connection must end after a refusal, so that body bytes left unread cannot be taken
        // for the start of another request.
        EXPECT_EQ("close", reply.Header("Connection"));
        EXPECT_TRUE(connection.ReadUntilClosed());
        EXPECT_THAT(ListDir(relay.storage()), IsEmpty());
        EXPECT_TRUE(relay.process().WaitForOutput("Upload rejected: too large\n", kLogWait, true));
      }
    }
  }
}

TEST(ServerExchangeTest, LargeItemsKeepTheirLengthAndBytes) {
  Relay relay;
  ASSERT_TRUE(relay.ready());
  // 3145735 bytes: the odd 7 keeps the length from being a multiple of any usual block size, so
  // the last piece is a partial one.
  std::string body(3 * 1024 * 1024 + 7, '\0');
  // The letters repeat every 53 bytes (A, F, J and so on), which does not divide power-of-two
  // block sizes, so a block that is lost, repeated or swapped changes the content.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('A' + (i * 31 % 53) % 26);
  std::string id = UploadItem(relay, body);
  EXPECT_EQ(body, ReadFileOrMissing(relay.storage() / id));
  HttpReply reply = Exchange(relay.port(), "GET", "/download/" + id);
  EXPECT_TRUE(IsTextReply(reply, "HTTP/1.1 200 OK", body)) << "announced length, never chunked";
  EXPECT_THAT(ListDir(relay.storage()), IsEmpty());
}

// The item is uploaded before the restart and fetched after it, so it must outlive the process
// that took it. The port is asked for again after the restart rather than remembered.
TEST(ServerExchangeTest, ItemsSurviveARestart) {
  Relay relay;
  ASSERT_TRUE(relay.ready());
  std::string id = UploadItem(relay, "kept across restarts");
  relay.Restart();
  ASSERT_TRUE(relay.ready());
  EXPECT_TRUE(IsTextReply(Exchange(relay.port(), "GET", "/download/" + id), "HTTP/1.1 200 OK",
                          "kept across restarts"));
}

// Any request that left bytes unread, or closed the connection too early, would break the ones
// after it, so the order of the steps is part of the test.
TEST(ServerExchangeTest, OneConnectionCarriesManyRequests) {
  Relay relay;
  ASSERT_TRUE(relay.ready());
  RawConnection connection(relay.port());
  connection.Send(BuildRequest("POST", "/upload", "first"));
  HttpReply upload = connection.ReadReply();
  // Fatal on failure, because the reply's body is used as the id in the paths below.
  ASSERT_EQ(200, upload.status);
  // Two requests in one write: the replies come back in order.
  connection.Send(BuildRequest("GET", "/download/" + upload.body) +
                  BuildRequest("GET", "/download/" + upload.body));
  // The first GET burns the item and the second, already sent, must find it gone, so the two also
  // show that the requests take effect in order.
  EXPECT_TRUE(IsTextReply(connection.ReadReply(), "HTTP/1.1 200 OK", "first"));
  EXPECT_TRUE(IsTextReply(connection.ReadReply(), "HTTP/1.1 404 Not Found",
                          "File not found or already burnt\n"));
  // The refused request's body still has to be taken off the connection; otherwise its bytes would
  // be read as the beginning of the next request, and the upload that follows would fail.
  connection.Send(BuildRequest("GET", "/upload", "a small body the handler never reads"));
  EXPECT_EQ(405, connection.ReadReply().status);
  connection.Send(BuildRequest("POST", "/upload", "second"));
  EXPECT_EQ(200, connection.ReadReply().status);
  connection.Send(BuildRequest("GET", "/nothing-here", {}, {"Connection: close"}));
  HttpReply last = connection.ReadReply();
  EXPECT_TRUE(IsTextReply(last, "HTTP/1.1 404 Not Found", "404 page not found\n"));
  EXPECT_EQ("close", last.Header("Connection"));
  EXPECT_TRUE(connection.ReadUntilClosed());
}

TEST(ServerExchangeTest, Http10IsAnsweredInKind) {
  Relay relay;
  ASSERT_TRUE(relay.ready());
  {
    RawConnection connection(relay.port());
    // Written out by hand to control the version and leave out the Host field, which HTTP/1.0 does
    // not require.
    connection.Send("POST /upload HTTP/1.0\r\nContent-Length: 4\r\n\r\nold!");
    HttpReply reply = connection.ReadReply();
    EXPECT_EQ("HTTP/1.0 200 OK", reply.status_line);
    EXPECT_TRUE(IsMintedItemId(reply.body));
    EXPECT_TRUE(connection.ReadUntilClosed()) << "HTTP/1.0 closes unless asked to keep";
  }
  RawConnection connection(relay.port());
  // The second round is what proves that the connection stayed open: the header in the first reply
  // alone would only promise it.
  for (int i = 0; i < 2; ++i) {
    connection.Send("GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    HttpReply reply = connection.ReadReply();
    EXPECT_TRUE(IsTextReply(reply, "HTTP/1.0 404 Not Found", "404 page not found\n"));
    EXPECT_EQ("keep-alive", reply.Header("Connection"));
  }
}

}  // namespace
}  // namespace tavrin::testing
