/*
 * Runs IsItemId over accepted and refused texts, many of the refused ones breaking a single rule
 * such as case, length, version or variant.
 */
#include "common/item_id_form.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrin {
namespace {

TEST(ItemIdFormTest, AcceptsOnlyTheCanonicalForm) {
  struct Case {
    // An owning string can hold the row with an embedded NUL at its full 36 characters, so that
    // row passes the length check and is refused for the NUL itself.
    std::string text;
    bool id;
  };
  const Case cases[] = {
      {"0f8e4c2a-1b3d-4e5f-8a9b-0c1d2e3f4a5b", true},
      {"00000000-0000-4000-8000-000000000000", true},
      {"ffffffff-ffff-4fff-bfff-ffffffffffff", true},
      {"0F8E4C2A-1B3D-4E5F-8A9B-0C1D2E3F4A5B", false},   // upper case
      {"0f8e4c2a-1b3d-4e5f-8a9b-0c1d2e3f4a5", false},    // 35
      {"0f8e4c2a-1b3d-4e5f-8a9b-0c1d2e3f4a5bb", false},  // 37
      {"0f8e4c2a1b3d-4e5f-8a9b-0c1d2e3f4a5b-", false},   // hyphen moved
      {"0f8e4c2a-1b3d-3e5f-8a9b-0c1d2e3f4a5b", false},   // version 3
      {"0f8e4c2a-1b3d-4e5f-ca9b-0c1d2e3f4a5b", false},   // other variant
      {"0f8e4c2a-1b3d-4e5f-8a9b-0c1d2e3f4a5g", false},
      {std::string("0f8e4c2a-1b3d-4e5f-8a9b-0c1d2e3f4a5\0", 36), false},
      {"", false},
      {".tavrin-incoming", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.id, IsItemId(c.text)) << c.text;
}

}  // namespace
}  // namespace tavrin
