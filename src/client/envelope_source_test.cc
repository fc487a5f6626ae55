#include "client/envelope_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/envelope.h"

namespace tavrin::client {
namespace {

// What the upload sends: reads of the given sizes in turn until the source ends, the way
// the HTTP client pulls a body.
std::string Drain(EnvelopeSource& source, const std::vector<size_t>& sizes) {
  std::string sent;
  for (size_t i = 0;; ++i) {
    std::string buffer(sizes[i % sizes.size()], '\0');
    ReadOutcome outcome = source.Read(buffer.data(), buffer.size());
    EXPECT_TRUE(outcome.error.ok());
    sent.append(buffer, 0, outcome.count);
    if (outcome.count == 0) {
      EXPECT_TRUE(outcome.end);
      return sent;
    }
    EXPECT_EQ(sent.size() == static_cast<size_t>(source.size()), outcome.end) << sent.size();
  }
}

TEST(EnvelopeSource, SendsExactlyTheEnvelopeTextWhateverTheReadSize) {
  const std::vector<std::vector<size_t>> read_sizes = {
      {1}, {2}, {3}, {4}, {5}, {7}, {9}, {13}, {64}, {16372}, {65524}, {65536}, {3, 1, 4, 1, 5}};
  for (size_t n : {0, 1, 2, 3, 4, 100, 1000, 1 << 20}) {
    std::string plaintext(n, '\0');
    ASSERT_TRUE(crypto::RandomBytes(plaintext.data(), n).ok());
    auto sealed = crypto::Seal(plaintext, std::string(32, 'k'));
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    const std::string text = base64::Encode(*sealed, base64::Alphabet::kUrlSafe);
    auto opened = crypto::Decrypt(text, std::string(32, 'k'));
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_TRUE(plaintext == *opened);
    for (const auto& sizes : read_sizes) {
      if (n == 1 << 20 && sizes[0] < 64) continue;  // a megabyte a byte at a time adds nothing
      EnvelopeSource source(*sealed);
      EXPECT_EQ(static_cast<int64_t>(text.size()), source.size());
      EXPECT_TRUE(text == Drain(source, sizes)) << n << " bytes, reads of " << sizes[0];
    }
  }
}

}  // namespace
}  // namespace tavrin::client
