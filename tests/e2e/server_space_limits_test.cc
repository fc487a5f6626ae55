// Uploads against the relay's space limits: each attack is refused with 507 "Storage full"
// and leaves nothing, the relay stays up, and once items are taken a normal upload and
// download work again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/pieces.h"
#include "support/raw_http.h"
#include "support/relay.h"
#include "support/reply_checks.h"
#include "support/small_file_system.h"
#include "support/temp_dir.h"

namespace tavrin::testing {
namespace {

constexpr char kFull[] = "Storage full\n";

struct LimitCase {
  std::string label;
  std::string limits;          // configuration members ("\"max_items\":3")
  std::vector<size_t> stored;  // sizes of the items uploaded first, all accepted
  // The attack: requests sent one after another on one connection, each answered 507.
  std::vector<std::string> requests;
};

// How many requests a batch of pipelined ones holds.
size_t RequestsIn(const std::string& batch) {
  size_t count = 0;
  for (size_t at = batch.find("POST /upload "); at != std::string::npos;
       at = batch.find("POST /upload ", at + 1)) {
    ++count;
  }
  return count;
}

std::string EmptyUploads(int count) {
  std::string requests;
  for (int i = 0; i < count; ++i) requests += BuildRequest("POST", "/upload");
  return requests;
}

// An upload of at least size bytes, in whole chunks of 4096.
std::string ChunkedUpload(size_t size) {
  const std::string body((size + 4095) / 4096 * 4096, 'c');
  return BuildRequest("POST", "/upload", {}, {"Transfer-Encoding: chunked"}, false) +
         ChunkedBody(CutInSizes(body, {4096}));
}

TEST(ServerSpaceLimits, UploadsThatWouldBreakALimitAre507AndLeaveNothing) {
  const LimitCase cases[] = {
      {"a flood of empty uploads against the item cap",
       "\"max_items\":3",
       {0, 0, 0},
       {EmptyUploads(300)}},
      {"an announced length over the byte cap",
       "\"max_total_bytes\":100000",
       {60000},
       {BuildRequest("POST", "/upload", std::string(50000, 'x'))}},
      {"a chunked body crossing the byte cap",
       "\"max_total_bytes\":100000",
       {60000},
       {ChunkedUpload(200000)}},
      {"an announced length over the free-space reserve",
       "\"min_free_percent\":100,\"min_free_bytes\":9223372036854775807",
       {},
       {BuildRequest("POST", "/upload", std::string(1000, 'x'))}},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.label);
    RelayOptions options;
    // One address floods uploads: the store's limits must answer them, not its upload rate.
    options.extra_config = std::string(c.limits) + ",\"upload_rate\":0";
    Relay relay(options);
    ASSERT_TRUE(relay.ready());
    std::vector<std::string> ids;
    for (size_t size : c.stored) {
      HttpReply stored = Exchange(relay.port(), "POST", "/upload", std::string(size, 's'));
      ASSERT_EQ(200, stored.status) << stored.body;
      ids.push_back(stored.body);
    }

    RawConnection attacker(relay.port());
    size_t answers = 0;
    for (const std::string& request : c.requests) {
      ASSERT_TRUE(attacker.Send(request));
      answers += RequestsIn(request);
    }
    // Every request of the attack is answered before the items are taken, so that none of
    // them is still being served, and stored, when the relay has room again.
    for (size_t i = 0; i < answers; ++i) {
      HttpReply refused = attacker.ReadReply();
      ASSERT_TRUE(IsTextReply(refused, "HTTP/1.1 507 Insufficient Storage", kFull))
          << "request " << i;
    }
    EXPECT_EQ(ids.size(), ListDir(relay.storage()).size()) << "nothing of it stays";

    // Once the items are taken, the relay works as before.
    for (const std::string& id : ids) {
      EXPECT_EQ(200, Exchange(relay.port(), "GET", "/download/" + id).status);
    }
    if (c.limits.find("min_free") != std::string::npos) continue;  // no room ever
    HttpReply normal = Exchange(relay.port(), "POST", "/upload", "normal");
    ASSERT_EQ(200, normal.status) << normal.body;
    HttpReply fetched = Exchange(relay.port(), "GET", "/download/" + normal.body);
    EXPECT_EQ(200, fetched.status);
    EXPECT_EQ("normal", fetched.body);
  }
}

// Tiny items use up a file system's inodes long before its bytes: the relay refuses them
// with 507 while a reserve of inodes is left, and never meets the 500 of a full one.
TEST(ServerSpaceLimits, AnInodeStarvedFileSystemIsRefused507BeforeItRunsOut) {
  SmallFileSystem small(32);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  RelayOptions options;
  options.extra_config = "\"storage_path\":\"" + small.path().string() + "\",\"upload_rate\":0";
  Relay relay(options);
  ASSERT_TRUE(relay.ready());

  RawConnection attacker(relay.port());
  ASSERT_TRUE(attacker.Send(EmptyUploads(40)));
  std::vector<std::string> ids;
  int refused = 0;
  for (int i = 0; i < 40; ++i) {
    HttpReply reply = attacker.ReadReply();
    if (reply.status == 200) {
      ASSERT_EQ(0, refused) << "an upload accepted after a refusal, request " << i;
      ids.push_back(reply.body);
      continue;
    }
    ASSERT_TRUE(IsTextReply(reply, "HTTP/1.1 507 Insufficient Storage", kFull)) << "request " << i;
    ++refused;
  }
  EXPECT_GT(refused, 0);
  EXPECT_FALSE(ids.empty());

  // Once an item is taken there is room again. Its inode is freed when the relay closes
  // the file, which it does in the background after the reply, so the test waits for it.
  const unsigned long free_before = small.FreeInodes();
  ASSERT_EQ(200, Exchange(relay.port(), "GET", "/download/" + ids.front()).status);
  ASSERT_TRUE(Eventually([&] { return small.FreeInodes() > free_before; }));
  HttpReply normal = Exchange(relay.port(), "POST", "/upload", "normal");
  ASSERT_EQ(200, normal.status) << normal.body;
  HttpReply fetched = Exchange(relay.port(), "GET", "/download/" + normal.body);
  EXPECT_EQ("normal", fetched.body);
}

}  // namespace
}  // namespace tavrin::testing
