// The relay under racing clients and a sudden death.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <barrier>
#include <memory>
#include <thread>
#include <vector>

#include "support/raw_http.h"
#include "support/relay.h"
#include "support/reply_checks.h"

namespace tavrin::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Puts the relay under load that a single polite client cannot create, and judges it by its
// replies and by what remains in storage. One test races many downloads for the same item and
// counts the winners. The other kills the process amid uploads, inspects the directory, and
// restarts the relay to fetch the item that had been completed.
TEST(ServerRobustnessTest, ConcurrentDownloadsOfOneItemDeliverItOnce) {
  constexpr int kClients = 20;
  Relay relay;
  ASSERT_TRUE(relay.ready());
  const std::string body(200000, 'e');
  for (int round = 0; round < 10; ++round) {
    HttpReply upload = Exchange(relay.port(), "POST", "/upload", body);
    ASSERT_EQ(200, upload.status);
    // Every client connects first, then all send at once.
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (int i = 0; i < kClients; ++i) {
      connections.push_back(std::make_unique<RawConnection>(relay.port()));
    }
    // The barrier lets nobody send until all 20 threads have arrived; without it, early clients
    // could finish before late ones start.
    std::barrier start(kClients);
    // Sized before the threads start, so each writes its own element without a lock; the results
    // are read only after the joins.
    std::vector<HttpReply> replies(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&, i] {
        start.arrive_and_wait();
        connections[i]->Send(BuildRequest("GET", "/download/" + upload.body));
        replies[i] = connections[i]->ReadReply();
      });
    }
    for (auto& client : clients) client.join();
    int delivered = 0;
    for (const HttpReply& reply : replies) {
      if (reply.status == 200) {
        ++delivered;
        EXPECT_EQ(body, reply.body);
      } else {
        EXPECT_TRUE(
            IsTextReply(reply, "HTTP/1.1 404 Not Found", "File not found or already burnt\n"));
      }
    }
    EXPECT_EQ(1, delivered) << "round " << round;
    EXPECT_THAT(ListDir(relay.storage()), IsEmpty());
  }
}

TEST(ServerRobustnessTest, KilledDuringUploadsLeavesNoPartialItem) {
  Relay relay;
  ASSERT_TRUE(relay.ready());
  HttpReply finished = Exchange(relay.port(), "POST", "/upload", "complete before the kill");
  ASSERT_EQ(200, finished.status);
  // Kept in a vector so that the connections outlive the loop and the uploads are still in flight
  // at the kill.
  std::vector<std::unique_ptr<RawConnection>> uploads;
  for (int i = 0; i < 8; ++i) {
    auto connection = std::make_unique<RawConnection>(relay.port());
    connection->Send(BuildRequest("POST", "/upload", std::string(100000, 'p'),
                                  {"Content-Length: 1000000"}, false));
    uploads.push_back(std::move(connection));
  }
  ASSERT_TRUE(relay.WaitForOpenFiles(8)) << "the uploads never reached the disk";
  relay.Stop(SIGKILL);
  // Checked before the restart, so a cleanup at startup cannot hide partial files.
  EXPECT_THAT(ListDir(relay.storage()), ElementsAre(finished.body));

  relay.Restart();
  ASSERT_TRUE(relay.ready());
  EXPECT_TRUE(IsTextReply(Exchange(relay.port(), "GET", "/download/" + finished.body),
                          "HTTP/1.1 200 OK", "complete before the kill"));
  EXPECT_THAT(ListDir(relay.storage()), IsEmpty());
}

}  // namespace
}  // namespace tavrin::testing
