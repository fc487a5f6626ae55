/*
 * Checks AddressTable, which keeps a token bucket for uploads and a count of open connections for
 * each address group, within a fixed capacity. The tests hand TakeUpload its time as kStart plus
 * an offset, so refills are exact and nothing sleeps. Each test builds its own table, where a
 * limit not named in the braces keeps its default. Order matters inside a test: a call changes the
 * buckets, counts and order of use that later expectations rest on.
 */
#include "server/address_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tavrin::server {
namespace {

using namespace std::chrono_literals;
using Admission = AddressTable::Admission;
using Wait = std::optional<std::chrono::seconds>;

AddressGroup Group(const std::string& address) {
  return GroupOf(boost::asio::ip::make_address(address));
}

const AddressTable::Clock::time_point kStart{1000h};

// Takes n uploads at `at`; how many were let through.
int Uploads(AddressTable& table, const AddressGroup& group, int n,
            AddressTable::Clock::time_point at) {
  int taken = 0;
  // An empty result means the upload was let through; a wait means it was not.
  for (int i = 0; i < n; ++i) taken += table.TakeUpload(group, at) ? 0 : 1;
  return taken;
}

TEST(AddressTableTest, UploadsPassInABurstThenAtTheRate) {
  AddressTable table({.uploads_per_minute = 60, .upload_burst = 20});
  const AddressGroup one = Group("192.0.2.1");
  EXPECT_EQ(20, Uploads(table, one, 25, kStart));
  // At 60 a minute a token returns each second. The five refusals above must not have cost
  // anything, or this wait would be longer.
  EXPECT_EQ(Wait(1s), table.TakeUpload(one, kStart));
  EXPECT_EQ(Wait(1s), table.TakeUpload(one, kStart + 500ms));  // whole seconds, rounded up
  EXPECT_EQ(1, Uploads(table, one, 2, kStart + 1s));
  EXPECT_EQ(10, Uploads(table, one, 20, kStart + 11s));
  EXPECT_EQ(20, Uploads(table, one, 30, kStart + 1h));  // the bucket holds no more than a burst
  // Other clients have buckets of their own.
  EXPECT_EQ(20, Uploads(table, Group("192.0.2.2"), 25, kStart + 1h));
}

TEST(AddressTableTest, RetryAfterIsTheWaitForTheNextToken) {
  AddressTable table({.uploads_per_minute = 2, .upload_burst = 1});
  const AddressGroup one = Group("2001:db8::1");
  EXPECT_EQ(Wait(), table.TakeUpload(one, kStart));
  EXPECT_EQ(Wait(30s), table.TakeUpload(one, kStart));
  // A token takes 30 s at 2 a minute; 10 s have passed, so 20 are left.
  EXPECT_EQ(Wait(20s), table.TakeUpload(one, kStart + 10s));
  EXPECT_EQ(Wait(20s), table.TakeUpload(Group("2001:db8::ffff"), kStart + 10s))
      << "the same /64 shares its bucket";
  // The refused calls in between have not put off the token due at 30 s.
  EXPECT_EQ(Wait(), table.TakeUpload(one, kStart + 30s));
}

TEST(AddressTableTest, NoRateMeansNoUploadLimit) {
  AddressTable table({.uploads_per_minute = 0, .upload_burst = 1});
  EXPECT_EQ(1000, Uploads(table, Group("192.0.2.1"), 1000, kStart));
  // A rate of 0 switches the limit off whatever the burst, and the group is not even entered in
  // the table.
  EXPECT_EQ(0u, table.size());
}

TEST(AddressTableTest, ConnectionsPerGroupAreCappedAndGivenBack) {
  AddressTable table({.connections = 2});
  const AddressGroup one = Group("2001:db8:0:1::1"), same = Group("2001:db8:0:1::2");
  EXPECT_EQ(Admission::kCounted, table.Connect(one));
  EXPECT_EQ(Admission::kCounted, table.Connect(same));
  EXPECT_EQ(Admission::kRefused, table.Connect(one));
  EXPECT_EQ(Admission::kCounted, table.Connect(Group("2001:db8:0:2::1")));
  // The place belongs to the group, so `same` gives back one that `one` can take.
  table.Disconnect(same);
  EXPECT_EQ(Admission::kCounted, table.Connect(one));
  EXPECT_EQ(Admission::kRefused, table.Connect(one));
}

TEST(AddressTableTest, AFullTableForgetsTheLongestUnusedGroupButNeverOneWithConnections) {
  AddressTable table({.uploads_per_minute = 1, .upload_burst = 1, .connections = 1, .capacity = 3});
  const AddressGroup held = Group("192.0.2.1"), old = Group("192.0.2.2"),
                     recent = Group("192.0.2.3");
  ASSERT_EQ(Admission::kCounted, table.Connect(held));
  ASSERT_EQ(Wait(), table.TakeUpload(held, kStart));
  ASSERT_EQ(Wait(), table.TakeUpload(old, kStart));
  ASSERT_EQ(Wait(), table.TakeUpload(recent, kStart));
  ASSERT_NE(Wait(), table.TakeUpload(old, kStart));  // used after `recent`: now the newer

  // Each new group takes the place of the longest unused one without connections.
  EXPECT_EQ(Wait(), table.TakeUpload(Group("192.0.2.4"), kStart));
  EXPECT_EQ(3u, table.size());
  // The order of use was held, recent, old. The new group passed over held and pushed out recent,
  // whose return now pushes out old.
  EXPECT_EQ(Wait(), table.TakeUpload(recent, kStart)) << "forgotten: a full bucket again";
  EXPECT_NE(Wait(), table.TakeUpload(held, kStart)) << "a group with a connection stays";
  EXPECT_EQ(Admission::kRefused, table.Connect(held));

  // With every place held by a connection, a new group cannot be counted, and is not held
  // back: the relay's own connection cap still bounds it.
  AddressTable busy({.uploads_per_minute = 1, .upload_burst = 1, .connections = 1, .capacity = 2});
  ASSERT_EQ(Admission::kCounted, busy.Connect(held));
  ASSERT_EQ(Admission::kCounted, busy.Connect(old));
  EXPECT_EQ(Admission::kUncounted, busy.Connect(recent));
  EXPECT_EQ(2, Uploads(busy, recent, 2, kStart));
  EXPECT_EQ(2u, busy.size());
  busy.Disconnect(recent);  // never counted: changes nothing
  // Had the uncounted Disconnect lowered old's count, this would be admitted.
  EXPECT_EQ(Admission::kRefused, busy.Connect(old));
  busy.Disconnect(old);
  EXPECT_EQ(Admission::kCounted, busy.Connect(recent));
}

TEST(AddressTableTest, ATableOfManyAddressesStaysAtItsSize) {
  AddressTable table({.uploads_per_minute = 60, .upload_burst = 20, .capacity = 1000});
  for (uint32_t i = 0; i < 100000; ++i) {
    AddressGroup group;
    group.bytes[0] = 0x20;
    // The counter lands in bytes 4 to 7, inside the /64, so the 100000 groups all differ.
    std::memcpy(group.bytes.data() + 4, &i, sizeof i);
    table.TakeUpload(group, kStart);
  }
  EXPECT_EQ(1000u, table.size());
}

}  // namespace
}  // namespace tavrin::server
