/*
 * Checks the text of item IDs against fixed bytes, then the form and uniqueness of freshly drawn
 * ones.
 */
#include "server/item_id.h"

#include <gtest/gtest.h>

#include <set>

#include "support/reply_checks.h"

namespace tavrin::server {
namespace {

TEST(ItemIdTest, SetsVersionAndVariantAndKeepsTheRest) {
  std::array<uint8_t, 16> zeros{};
  EXPECT_EQ("00000000-0000-4000-8000-000000000000", FormatItemId(zeros));
  std::array<uint8_t, 16> ones;
  ones.fill(0xff);
  EXPECT_EQ("ffffffff-ffff-4fff-bfff-ffffffffffff", FormatItemId(ones));
  std::array<uint8_t, 16> counting;
  // Gives the bytes 00, 11, 22 up to ff, so a misplaced one shows. Byte 6 turns from 66 to 46,
  // while byte 8, 88, already has the variant bits.
  for (uint8_t i = 0; i < 16; ++i) counting[i] = static_cast<uint8_t>(i * 0x11);
  EXPECT_EQ("00112233-4455-4677-8899-aabbccddeeff", FormatItemId(counting));
}

TEST(ItemIdTest, FreshIdsHaveTheCanonicalFormAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    Result<std::string> id = NewItemId();
    ASSERT_TRUE(id.ok()) << id.error();
    EXPECT_TRUE(testing::IsItemId(*id)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(200u, seen.size());
}

}  // namespace
}  // namespace tavrin::server
