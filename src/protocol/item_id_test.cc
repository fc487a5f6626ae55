/*
 * Pins the ID text for known bytes, checks that fresh IDs satisfy both recognisers, and runs a
 * table of near misses and hostile strings through each. The table shows where the two forms part:
 * what is minted is also paste-safe, but not the reverse.
 */
#include "protocol/item_id.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tavrin::protocol {
namespace {

TEST(FormatItemIdTest, SetsVersionAndVariantAndKeepsTheRest) {
  // Zeros show which bits are forced on, and the 0xff bytes which are forced off.
  std::array<uint8_t, 16> zeros{};
  EXPECT_EQ("00000000-0000-4000-8000-000000000000", FormatItemId(zeros));
  std::array<uint8_t, 16> ones;
  ones.fill(0xff);
  EXPECT_EQ("ffffffff-ffff-4fff-bfff-ffffffffffff", FormatItemId(ones));
  std::array<uint8_t, 16> counting;
  // Gives 0x00, 0x11 up to 0xff, so a byte out of place would show. Byte 6 turns from 66 to 46,
  // while byte 8 is 88 and already has the right variant bits.
  for (uint8_t i = 0; i < 16; ++i) counting[i] = static_cast<uint8_t>(i * 0x11);
  EXPECT_EQ("00112233-4455-4677-8899-aabbccddeeff", FormatItemId(counting));
}

// Every fresh ID is of both forms: the relay's stores keep it, and every client takes it.
TEST(NewItemIdTest, FreshIdsAreMintedPasteSafeAndDiffer) {
  // A repeated ID would leave fewer than 200 entries; with 122 random bits a chance repeat is out
  // of the question in practice.
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    Result<std::string> id = NewItemId();
    // Stops the test on failure, as the lines below read the value.
    ASSERT_TRUE(id.ok()) << id.error();
    EXPECT_TRUE(IsMintedItemId(*id)) << *id;
    EXPECT_TRUE(IsPasteSafeItemId(*id)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(200u, seen.size());
}

TEST(ItemIdFormsTest, EachFormTakesWhatItsUseAllows) {
  struct Case {
    std::string text;
    bool minted;
    bool paste_safe;
  };
  // Most of the near misses alter one property of the first ID, so a wrong answer points to one
  // check. The case ending in a zero byte is given its length of 36 explicitly; it passes the
  // length check and must fail on the character.
  const Case cases[] = {
      {"0f8e4c2a-1b3d-4e5f-8a9b-0c1d2e3f4a5b", true, true},
      {"00000000-0000-4000-8000-000000000000", true, true},
      {"ffffffff-ffff-4fff-bfff-ffffffffffff", true, true},
      {"0F8E4C2A-1B3D-4E5F-8A9B-0C1D2E3F4A5B", false, true},   // upper case
      {"0f8e4c2a-1b3d-4e5f-8a9b-0c1d2e3f4a5", false, true},    // 35
      {"0f8e4c2a-1b3d-4e5f-8a9b-0c1d2e3f4a5bb", false, true},  // 37
      {"0f8e4c2a1b3d-4e5f-8a9b-0c1d2e3f4a5b-", false, true},   // hyphen moved
      {"0f8e4c2a-1b3d-3e5f-8a9b-0c1d2e3f4a5b", false, true},   // version 3
      {"0f8e4c2a-1b3d-4e5f-ca9b-0c1d2e3f4a5b", false, true},   // other variant
      {"0f8e4c2a-1b3d-4e5f-8a9b-0c1d2e3f4a5g", false, true},
      {std::string("0f8e4c2a-1b3d-4e5f-8a9b-0c1d2e3f4a5\0", 36), false, false},
      {".tavrin-incoming", false, true},
      {"a", false, true},
      {"A-z.0_9~", false, true},
      {std::string(128, 'f'), false, true},
      {std::string(129, 'f'), false, false},
      {"", false, false},
      {"x; $(touch pwned) #", false, false},
      {"a b", false, false},
      {"a/b", false, false},
      {"../x", false, false},
      {"a\x1b[2J", false, false},
      {"%41", false, false},
      {"a\n", false, false},
      {"id\xc3\xa9", false, false},
      {"a+b", false, false},
      {"a=b", false, false},
      {"'a'", false, false},
      {"a`b`", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.minted, IsMintedItemId(c.text)) << c.text;
    EXPECT_EQ(c.paste_safe, IsPasteSafeItemId(c.text)) << c.text;
  }
}

}  // namespace
}  // namespace tavrin::protocol
