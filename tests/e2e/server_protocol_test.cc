// The relay's HTTP/1 handling at the edges: malformed requests, oversized headers,
// "Expect: 100-continue", unread bodies, broken-off uploads, IPv4 and IPv6.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/raw_http.h"
#include "support/relay.h"
#include "support/reply_checks.h"

namespace tavrin::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Talks to a running relay over raw sockets, so that requests a normal HTTP client would not
// produce reach it byte for byte. Each test starts its own Relay and stops early unless ready()
// holds, then opens a RawConnection to its port, sends text and reads the reply. Where the relay
// should hang up, ReadUntilClosed follows the last reply. Listing the storage directory or waiting
// for a log line shows the effects that a reply does not reveal.
TEST(ServerProtocolTest, MalformedRequestsGet400AndTheConnectionCloses) {
  Relay relay;
  ASSERT_TRUE(relay.ready());
  // The two targets with broken percent escapes expect 400 and not 404, so an escape is checked
  // before the path is looked up, even under a route that does not exist.
  const std::vector<std::string> requests = {
      "GARBAGE\r\n\r\n",
      "GET /upload HTTP/1.1 extra\r\nHost: x\r\n\r\n",
      "GET /upload HTTP/9.1\r\nHost: x\r\n\r\n",
      "GET /upload\r\nHost: x\r\n\r\n",
      "GET  /upload HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /upload HTTP/1.1\r\nNo colon here\r\n\r\n",
      "GET /upload HTTP/1.1\r\n\r\n",                        // HTTP/1.1 without Host
      "GET /upload HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",  // two Hosts
      "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 12x\r\n\r\n",
      "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
      "GET /download/%zz HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /elsewhere/abc% HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET upload HTTP/1.1\r\nHost: x\r\n\r\n",
      "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
  };
  // Each request needs a fresh connection, because the relay closes the one it answered with 400.
  for (const std::string& request : requests) {
    RawConnection connection(relay.port());
    connection.Send(request);
    HttpReply reply = connection.ReadReply();
    EXPECT_TRUE(IsTextReply(reply, "HTTP/1.1 400 Bad Request", "400 Bad Request\n")) << request;
    EXPECT_EQ("close", reply.Header("Connection")) << request;
    EXPECT_TRUE(connection.ReadUntilClosed()) << request;
  }
  // Two of the requests are uploads with a bad Content-Length; neither may have stored anything.
  EXPECT_THAT(ListDir(relay.storage()), IsEmpty());
}

TEST(ServerProtocolTest, HeaderBlocksOverOneMebibyteAndSlackGet431) {
  Relay relay;
  ASSERT_TRUE(relay.ready());
  // That is 1048576 + 4096 = 1052672 bytes, counted from the request line through the blank line
  // that ends the headers.
  const size_t limit = (1 << 20) + 4096;
  // A header block just inside the limit is served; one just over it is refused.
  std::string head = "GET /nowhere HTTP/1.1\r\nHost: x\r\nX-Filler: ";
  // The 4 leaves room for the closing "\r\n\r\n". The head is 42 bytes, so the filler is 1052626
  // and the total is exactly the limit.
  std::string inside = head + std::string(limit - head.size() - 4, 'f') + "\r\n\r\n";
  ASSERT_EQ(limit, inside.size());
  RawConnection fits(relay.port());
  fits.Send(inside);
  // A 404 from the router proves that the block was parsed in full and not refused for its size.
  EXPECT_TRUE(IsTextReply(fits.ReadReply(), "HTTP/1.1 404 Not Found", "404 page not found\n"));

  // Here the filler alone fills the limit, so the block is 46 bytes over: 42 of head and 4 of line
  // ends.
  std::string over = head + std::string(limit, 'f') + "\r\n\r\n";
  RawConnection refused(relay.port());
  refused.Send(over);
  HttpReply reply = refused.ReadReply();
  EXPECT_TRUE(IsTextReply(reply, "HTTP/1.1 431 Request Header Fields Too Large",
                          "431 Request Header Fields Too Large\n"));
  EXPECT_EQ("close", reply.Header("Connection"));
  EXPECT_TRUE(refused.ReadUntilClosed());
}

TEST(ServerProtocolTest, ExpectContinueIsAnsweredBeforeTheBodyIsSent) {
  RelayOptions options;
  // With this cap the 5-byte upload passes and the announced 101 bytes are one too many.
  options.max_file_size = 100;
  Relay relay(options);
  ASSERT_TRUE(relay.ready());
  RawConnection connection(relay.port());
  connection.Send(
      "POST /upload HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  // The interim reply must be read before "hello" is sent; otherwise the test would not show that
  // the relay asks for the body first.
  HttpReply interim = connection.ReadReply();
  EXPECT_EQ("HTTP/1.1 100 Continue", interim.status_line);
  EXPECT_THAT(interim.headers, IsEmpty());
  connection.Send("hello");
  HttpReply reply = connection.ReadReply();
  // The item's ID is not known in advance, so the body is compared with itself and this line
  // really checks the rest of the reply. The next line uses the ID as a file name.
  EXPECT_TRUE(IsTextReply(reply, "HTTP/1.1 200 OK", reply.body));
  EXPECT_EQ("hello", ReadFileOrMissing(relay.storage() / reply.body));

  // A body the relay would refuse is never asked for: the refusal comes at once.
  connection.Send(
      "POST /upload HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 101\r\n\r\n");
  // This is the first reply to the second request, so reading 413 here also shows that no "100
  // Continue" preceded it.
  EXPECT_TRUE(IsTextReply(connection.ReadReply(), "HTTP/1.1 413 Request Entity Too Large",
                          "File too large\n"));
  EXPECT_TRUE(connection.ReadUntilClosed());
}

// One request that is answered 404 without its body being needed. The name only labels failures.
struct UnreadBodyCase {
  std::string name;
  std::string request;
  bool kept;  // whether the connection survives the reply
};

TEST(ServerProtocolTest, UnreadBodiesAreDrainedUpTo256KiB) {
  Relay relay;
  ASSERT_TRUE(relay.ready());
  // The limit is inclusive: a body of 262144 bytes keeps the connection, and an announced 262145
  // closes it.
  const size_t kDrain = 256 * 1024;
  // One chunk of hex a, that is 10 bytes, and then the zero-sized chunk that ends the body.
  const std::string chunked_small = "a\r\n0123456789\r\n0\r\n\r\n";
  const UnreadBodyCase cases[] = {
      {"small body", BuildRequest("POST", "/download/none", std::string(1000, 'x')), true},
      {"limit-sized body", BuildRequest("PUT", "/nowhere", std::string(kDrain, 'x')), true},
      {"chunked body",
       BuildRequest("POST", "/download/none", chunked_small, {"Transfer-Encoding: chunked"}, false),
       true},
      // Only the head is sent: the announced length alone decides.
      {"larger body",
       BuildRequest("POST", "/download/none", {}, {"Content-Length: " + std::to_string(kDrain + 1)},
                    false),
       false},
      // The client waits for a "100 Continue" that is never sent.
      {"unrequested body",
       BuildRequest("POST", "/download/none", {}, {"Expect: 100-continue", "Content-Length: 10"},
                    false),
       false},
  };
  for (const UnreadBodyCase& c : cases) {
    RawConnection connection(relay.port());
    connection.Send(c.request);
    HttpReply reply = connection.ReadReply();
    // The status is the same in every case; only the fate of the connection depends on the body.
    EXPECT_EQ(404, reply.status) << c.name;
    if (c.kept) {
      EXPECT_FALSE(reply.HasHeader("Connection")) << c.name;
      // A second request proves that the body was consumed. Bytes left over from it would be taken
      // for the start of this request and spoil its reply.
      connection.Send(BuildRequest("GET", "/download/none"));
      EXPECT_EQ(404, connection.ReadReply().status) << c.name << ": next request";
    } else {
      EXPECT_EQ("close", reply.Header("Connection")) << c.name;
      EXPECT_TRUE(connection.ReadUntilClosed()) << c.name;
    }
  }
}

TEST(ServerProtocolTest, BrokenOffUploadIsRefusedAndLeavesNothingAndItsCauseIsLogged) {
  Relay relay;
  ASSERT_TRUE(relay.ready());
  // The first upload announces 100000 bytes and sends 10; the second sends one whole chunk but no
  // terminating zero chunk.
  for (const std::string& request :
       {BuildRequest("POST", "/upload", std::string(10, 'x'), {"Content-Length: 100000"}, false),
        BuildRequest("POST", "/upload", "a\r\n0123456789\r\n", {"Transfer-Encoding: chunked"},
                     false)}) {
    RawConnection connection(relay.port());
    connection.Send(request);
    // Closing only the sending side ends the body early and still lets the reply be read.
    connection.ShutdownWrite();
    EXPECT_TRUE(IsTextReply(connection.ReadReply(), "HTTP/1.1 413 Request Entity Too Large",
                            "File too large\n"));
    // The client gets the same 413 as for an oversized file, so the log line is what tells the two
    // causes apart.
    EXPECT_TRUE(relay.process().WaitForOutput("Upload broken off by the client\n", kLogWait, true));
  }
  // A garbled chunked body fails the same way, under a line of its own.
  RawConnection garbled(relay.port());
  // "zz" is not a hexadecimal chunk size, so the body fails on its own bytes and the sending side
  // need not be closed.
  garbled.Send(BuildRequest("POST", "/upload", "zz\r\nabc\r\n0\r\n\r\n",
                            {"Transfer-Encoding: chunked"}, false));
  EXPECT_EQ(413, garbled.ReadReply().status);
  EXPECT_TRUE(relay.process().WaitForOutput("Upload rejected: malformed body\n", kLogWait, true));
  EXPECT_THAT(ListDir(relay.storage()), IsEmpty());
  EXPECT_THAT(relay.process().ErrSoFar(), Not(HasSubstr("too large")));
}

TEST(ServerProtocolTest, ListensOnIpv4AndIpv6Loopback) {
  Relay relay;
  ASSERT_TRUE(relay.ready());
  for (const char* host : {"127.0.0.1", "::1"}) {
    RawConnection connection(relay.port(), host);
    ASSERT_TRUE(connection.connected()) << host;
    // The host serves as the item's content, so the download below shows that the right item came
    // back.
    connection.Send(BuildRequest("POST", "/upload", host));
    HttpReply upload = connection.ReadReply();
    ASSERT_EQ(200, upload.status) << host;
    // The item is fetched over the other address family, which shows that both addresses lead to
    // the same storage.
    RawConnection other(relay.port(), std::string(host) == "::1" ? "127.0.0.1" : "::1");
    other.Send(BuildRequest("GET", "/download/" + upload.body));
    EXPECT_TRUE(IsTextReply(other.ReadReply(), "HTTP/1.1 200 OK", host));
  }
}

}  // namespace
}  // namespace tavrin::testing
