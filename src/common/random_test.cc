#include "common/random.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace tavrin {
namespace {

// A buffer larger than one kernel read, so that a short read left unfilled would show as a
// tail of zeros.
TEST(FillRandomTest, FillsEveryByteOfALargeBuffer) {
  std::vector<unsigned char> bytes(4096, 0);
  ASSERT_TRUE(FillRandom(bytes.data(), bytes.size()).ok());
  std::array<int, 256> seen{};
  for (unsigned char b : bytes) ++seen[b];
  // 4,096 uniform bytes: each value about 16 times; none 80 times (a stuck source would be).
  for (int count : seen) EXPECT_LT(count, 80);
  size_t zeros_at_end = 0;
  while (zeros_at_end < bytes.size() && bytes[bytes.size() - 1 - zeros_at_end] == 0) ++zeros_at_end;
  EXPECT_LT(zeros_at_end, 8u);
}

}  // namespace
}  // namespace tavrin
