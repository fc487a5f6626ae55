#include "server/item_id.h"

#include <gtest/gtest.h>

#include <set>

namespace tavrin::server {
namespace {

TEST(ItemIdTest, SetsVersionAndVariantAndKeepsTheRest) {
  std::array<uint8_t, 16> zeros{};
  EXPECT_EQ("00000000-0000-4000-8000-000000000000", FormatItemId(zeros));
  std::array<uint8_t, 16> ones;
  ones.fill(0xff);
  EXPECT_EQ("ffffffff-ffff-4fff-bfff-ffffffffffff", FormatItemId(ones));
  std::array<uint8_t, 16> counting;
  for (uint8_t i = 0; i < 16; ++i) counting[i] = static_cast<uint8_t>(i * 0x11);
  EXPECT_EQ("00112233-4455-4677-8899-aabbccddeeff", FormatItemId(counting));
}

// Groups of 8, 4, 4, 4 and 12 lower-case hex digits, version 4, variant 10.
bool IsCanonical(const std::string& id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    bool hex = (id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f');
    if (dash ? id[i] != '-' : !hex) return false;
  }
  return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

TEST(ItemIdTest, FreshIdsHaveTheCanonicalFormAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    Result<std::string> id = NewItemId();
    ASSERT_TRUE(id.ok()) << id.error();
    EXPECT_TRUE(IsCanonical(*id)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(200u, seen.size());
}

}  // namespace
}  // namespace tavrin::server
