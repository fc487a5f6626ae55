// EnvelopeOpener against Decrypt: whatever the pieces, the same plaintext or the same
// failure.
#include "crypto/envelope_opener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base64.h"
#include "crypto/envelope.h"
#include "support/pieces.h"
#include "support/pseudorandom.h"
#include "support/sealed.h"

namespace tavrin::crypto {
namespace {

using tavrin::testing::EnvelopeText;
using tavrin::testing::Pieces;
using tavrin::testing::PseudorandomBytes;
using tavrin::testing::Splits;

// Ways to cut the text: none, every character, inside the nonce's and the tag's text,
// inside a base64 quad near the end, and at random.
std::vector<Pieces> Cuts(const std::string& text) {
  // Sixteen characters hold the 12-byte nonce, hence cuts at 15, 16 and 17. The 16-byte tag takes
  // a little over 21 characters plus any padding, hence the cuts 21 to 25 from the end.
  Splits splits(text);
  splits.Whole().ByteAtATime();
  for (size_t from_end : {1, 2, 3, 5, 10, 21, 22, 23, 25}) {
    // The guard keeps the unsigned subtraction from wrapping on texts as short as "" or "*".
    if (from_end < text.size()) splits.CutOnceAt(text.size() - from_end);
  }
  for (size_t at : {1, 2, 3, 15, 16, 17}) splits.CutOnceAt(at);
  return splits.AtRandom(9).ways();
}

struct Opened {
  Status status;
  std::string plaintext;
};

// Appends each piece's plaintext at once, because the view Feed returns is valid only until the
// next call. What is gathered counts as authentic only if status is a success.
Opened OpenInPieces(const Pieces& pieces, std::string_view key) {
  EnvelopeOpener opener(key);
  Opened opened;
  for (std::string_view piece : pieces) opened.plaintext.append(opener.Feed(piece));
  opened.status = opener.Finish();
  return opened;
}

// Decrypt is the reference: no expected result is written down, so each case asks whether the
// opener agrees with it, for every way of cutting the text.
TEST(EnvelopeOpener, OpensExactlyWhatDecryptOpensHoweverTheTextIsCut) {
  const std::string key(32, 'k');
  const std::string good = *Encrypt("{\"filename\":\"a\",\"data\":\"aGk=\"}", key);
  std::string flipped_tag = good;  // the last sealed byte lies in the last characters
  flipped_tag[flipped_tag.size() - 3] = flipped_tag[flipped_tag.size() - 3] == 'A' ? 'B' : 'A';
  std::string flipped_body = good;
  // Characters 0 to 15 spell the nonce, so character 20 belongs to the ciphertext.
  flipped_body[20] = flipped_body[20] == 'A' ? 'B' : 'A';
  // Built by appending: g++ 12 at -O3 reports a false -Wrestrict on std::string::insert.
  std::string with_breaks;
  // The first break falls inside the nonce's text, between two base64 quads; the second comes
  // after 30 characters, in the middle of a quad.
  with_breaks.append(good, 0, 8).append(1, '\n');
  with_breaks.append(good, 8, 22).append(1, '\r').append(1, '\n');
  with_breaks.append(good, 30);
  const struct {
    std::string label, text, key;
  } cases[] = {
      {"a sealed record", good, key},
      {"an empty plaintext", *Encrypt("", key), key},
      {"a larger plaintext", *Encrypt(PseudorandomBytes(70000, 3), key), key},
      {"line breaks anywhere", with_breaks, key},
      {"the wrong key", good, std::string(32, 'x')},
      {"a key AES refuses", good, std::string(10, 'k')},
      {"a 16-byte key", *Encrypt("short", std::string(16, 'k')), std::string(16, 'k')},
      {"a changed tag", flipped_tag, key},
      {"a changed ciphertext", flipped_body, key},
      {"cut short", good.substr(0, good.size() - 4), key},
      {"a missing pad", good.substr(0, good.size() - 1), key},
      {"text after the pad", *Encrypt("ab", key) + "AAAA", key},
      {"a bad character", good.substr(0, 9) + "*" + good.substr(10), key},
      {"the standard alphabet", good.substr(0, 9) + "+" + good.substr(10), key},
      {"empty text", "", key},
      {"fewer than a nonce", EnvelopeText(PseudorandomBytes(11, 1)), key},
      {"exactly a nonce", EnvelopeText(PseudorandomBytes(12, 1)), key},
      {"less than a tag after the nonce", EnvelopeText(PseudorandomBytes(27, 1)), key},
      {"bad text and a bad key", "*", std::string(10, 'k')},
  };
  for (const auto& c : cases) {
    const Result<std::string> expected = Decrypt(c.text, c.key);
    for (const Pieces& pieces : Cuts(c.text)) {
      const Opened got = OpenInPieces(pieces, c.key);
      const std::string label = c.label + ", " + std::to_string(pieces.size()) + " pieces";
      // On failure only the message is compared, not the plaintext: the opener may already have
      // released some before the end of the text showed it to be bad.
      ASSERT_EQ(expected.ok(), got.status.ok()) << label << ": " << got.status.message();
      if (expected.ok()) {
        EXPECT_TRUE(*expected == got.plaintext) << label;
      } else {
        // Equal messages also prove the order of the checks. With the text "*" and a 10-byte key,
        // both sides must complain about the text.
        EXPECT_EQ(expected.error(), got.status.message()) << label;
      }
    }
  }
}

// The first 2000 characters decode to 1500 bytes; less 12 of nonce and 16 held back as a possible
// tag, 1472 bytes of plaintext come out. After the "*", even well-formed text releases nothing,
// because the failure lasts for the life of the opener.
TEST(EnvelopeOpener, ReleasesNothingOnceTheTextIsBad) {
  const std::string key(32, 'k');
  const std::string good = *Encrypt(PseudorandomBytes(3000, 4), key);
  EnvelopeOpener opener(key);
  EXPECT_FALSE(opener.Feed(good.substr(0, 2000)).empty());
  EXPECT_TRUE(opener.Feed("*").empty());
  EXPECT_TRUE(opener.Feed(good.substr(2000)).empty());
  EXPECT_FALSE(opener.Finish().ok());
}

}  // namespace
}  // namespace tavrin::crypto
