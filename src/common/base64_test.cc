/*
 * Pins the encoding and decoding rules on short known texts, then holds the faster and the
 * piecewise paths to them. Encode is checked against published vectors and serves as the reference
 * for Encoder; Decode is checked for its bytes and for the exact offset in its failures, and
 * serves as the reference for Decoder fed in pieces. Larger inputs are pseudorandom and mostly
 * judged by round trip or by comparing two paths, so no expected text has to be stored.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pieces.h"
#include "support/pseudorandom.h"

namespace tavrin::base64 {
namespace {

using tavrin::testing::CutInSizes;
using tavrin::testing::PseudorandomBytes;

struct Vector {
  // Views carry their own length, which lets the last vector hold zero bytes that a plain C string
  // would end at.
  std::string_view bytes;
  std::string_view standard;
  std::string_view url_safe;
};

// RFC 4648 section 10, plus bytes that hit the two characters where the alphabets differ.
const Vector kVectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg=="},
    {"fo", "Zm8=", "Zm8="},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg=="},
    {"fooba", "Zm9vYmE=", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff", "+/8=", "-_8="},
    {"\xfb\xff\xbf", "+/+/", "-_-_"},
    {std::string_view("\0\0\0\0", 4), "AAAAAA==", "AAAAAA=="},
};

TEST(Base64, EncodesPublishedVectorsInBothAlphabets) {
  for (const Vector& v : kVectors) {
    EXPECT_EQ(v.standard, Encode(v.bytes, Alphabet::kStandard)) << v.standard;
    EXPECT_EQ(v.url_safe, Encode(v.bytes, Alphabet::kUrlSafe)) << v.url_safe;
  }
}

TEST(Base64, DecodesPublishedVectorsInBothAlphabets) {
  for (const Vector& v : kVectors) {
    auto standard = Decode(v.standard, Alphabet::kStandard);
    ASSERT_TRUE(standard.ok()) << v.standard << ": " << standard.error();
    EXPECT_EQ(v.bytes, *standard);
    auto url_safe = Decode(v.url_safe, Alphabet::kUrlSafe);
    ASSERT_TRUE(url_safe.ok()) << v.url_safe << ": " << url_safe.error();
    EXPECT_EQ(v.bytes, *url_safe);
  }
}

TEST(Base64, AppendEncodedKeepsWhatIsAlreadyThere) {
  std::string out = "data:";
  AppendEncoded(out, "hi", Alphabet::kStandard);
  EXPECT_EQ("data:aGk=", out);
}

TEST(Base64, RoundTripsEveryLengthAndByteValue) {
  for (Alphabet alphabet : {Alphabet::kStandard, Alphabet::kUrlSafe}) {
    // Covers all three remainders of a length divided by 3, and texts from empty to 400
    // characters, so wide blocks, single groups and padded ends meet in many combinations.
    for (size_t n = 0; n < 300; ++n) {
      std::string bytes = PseudorandomBytes(n, static_cast<uint32_t>(n));
      std::string text = Encode(bytes, alphabet);
      EXPECT_EQ(EncodedLength(n), text.size());
      auto back = Decode(text, alphabet);
      ASSERT_TRUE(back.ok()) << n << ": " << back.error();
      EXPECT_EQ(bytes, *back) << n;
    }
  }
}

TEST(Base64, RoundTripsLargeInputWithAndWithoutLineBreaks) {
  // One byte more than a multiple of 3, so the text of over four million characters ends in "==".
  const std::string bytes = PseudorandomBytes((3 << 20) + 1, 7);
  const std::string text = Encode(bytes, Alphabet::kUrlSafe);
  auto plain = Decode(text, Alphabet::kUrlSafe);
  ASSERT_TRUE(plain.ok()) << plain.error();
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of bytes on a failure.
  EXPECT_TRUE(bytes == *plain);

  std::string wrapped;
  // A line of 76 is 19 whole groups, so each break falls between groups: the decoder steps over it
  // one character at a time and then returns to the fast loop. The last append takes just what is
  // left of the text.
  for (size_t i = 0; i < text.size(); i += 76) wrapped.append(text, i, 76).append("\r\n");
  auto unwrapped = Decode(wrapped, Alphabet::kUrlSafe);
  ASSERT_TRUE(unwrapped.ok()) << unwrapped.error();
  EXPECT_TRUE(bytes == *unwrapped);
}

TEST(Base64, AcceptsLineBreaksAnywhereAndIgnoresLeftoverBits) {
  struct Case {
    std::string_view text;
    std::string_view bytes;
  } cases[] = {
      {"Zm9v\nYmFy", "foobar"},
      {"\r\nZm9vYmFy\r\n", "foobar"},
      {"Z\rm\n9\r\nv", "foo"},
      {"Zg=\n=", "f"},
      {"Zg==\n\n", "f"},
      {"\n\r\n", ""},
      {"Zh==", "f"},   // the low four bits of "h" are dropped
      {"Zm9=", "fo"},  // the low two bits of "9" are dropped
      {"//8=", "\xff\xff"},
  };
  for (const Case& c : cases) {
    auto bytes = Decode(c.text, Alphabet::kStandard);
    ASSERT_TRUE(bytes.ok()) << c.text << ": " << bytes.error();
    EXPECT_EQ(c.bytes, *bytes) << c.text;
  }
}

TEST(Base64, RefusesMalformedTextNamingTheOffendingByte) {
  struct Case {
    std::string_view text;
    Alphabet alphabet;
    // A character that cannot stand where it is gives its own offset. A lone "=" is blamed itself
    // when data follows ("Zg=a" gives 2), but the end of the text is named when nothing does
    // ("Zg=" gives 3). A group cut short without padding is named by its first character ("Zm9vYg"
    // gives 4).
    size_t offset;
  } cases[] = {
      {"Zg", Alphabet::kStandard, 0},          // no padding
      {"Zm9vYg", Alphabet::kStandard, 4},      // no padding after a full quantum
      {"Zg=", Alphabet::kStandard, 3},         // one "=" of two
      {"Zg=a", Alphabet::kStandard, 2},        // "=" then data
      {"Z===", Alphabet::kStandard, 1},        // padding too early in the quantum
      {"====", Alphabet::kStandard, 0},        //
      {"Zm9v=", Alphabet::kStandard, 4},       // padding as a whole quantum
      {"Zg==Zg==", Alphabet::kStandard, 4},    // data after the padding
      {"Zm9=Zg==", Alphabet::kStandard, 4},    //
      {"Zg===", Alphabet::kStandard, 4},       // extra padding
      {"Zm 9v", Alphabet::kStandard, 2},       // space
      {"Zm9v\tYmFy", Alphabet::kStandard, 4},  // tab is not a line break
      {"+/8=", Alphabet::kUrlSafe, 0},         // the other alphabet
      {"Zm9v-_8=", Alphabet::kStandard, 4},    //
      {"Zm9v+/8=", Alphabet::kUrlSafe, 4},     //
      {"Zm\xc3\xa9", Alphabet::kStandard, 2},  // non-ASCII
      {std::string_view("Zm9\0", 4), Alphabet::kStandard, 3},
      {"Zm9v\nYm=", Alphabet::kStandard, 8},     // offsets count the line breaks
      {"Zm\n9v\n!A==", Alphabet::kStandard, 6},  //
      {"Zg==\nA", Alphabet::kStandard, 5},       //
  };
  for (const Case& c : cases) {
    auto bytes = Decode(c.text, c.alphabet);
    ASSERT_FALSE(bytes.ok()) << c.text;
    EXPECT_EQ("illegal base64 data at input byte " + std::to_string(c.offset), bytes.error())
        << c.text;
  }
}

TEST(Base64, FindsAFaultDeepInsideLargeText) {
  std::string text = Encode(PseudorandomBytes(3 << 18, 3), Alphabet::kStandard);  // no padding
  // Tries the first group, the middle and the last two groups. The wide loop only refuses a block
  // as a whole, so the exact offset has to come from the slower steps after it: 500001 is the
  // second character of its block of 32.
  for (size_t at : {size_t{0}, size_t{1}, size_t{500001}, text.size() - 5, text.size() - 1}) {
    std::string damaged = text;
    damaged[at] = '*';
    auto bytes = Decode(damaged, Alphabet::kStandard);
    ASSERT_FALSE(bytes.ok()) << at;
    EXPECT_EQ("illegal base64 data at input byte " + std::to_string(at), bytes.error());
  }
}

}  // namespace
}  // namespace tavrin::base64

namespace tavrin::base64 {
namespace {

// Everything an Encoder hands out, read `size` characters at a time (cycling through
// `sizes` when there are several).
std::string ReadAll(Encoder& encoder, const std::vector<size_t>& sizes) {
  std::string text;
  // Runs until done() rather than until a short read, so it also checks that done() turns true; an
  // encoder of no bytes is done before the first read.
  for (size_t i = 0; !encoder.done(); ++i) {
    const size_t size = sizes[i % sizes.size()];
    std::string buffer(size + 8, '#');  // guard bytes beyond `size` must stay untouched
    const size_t n = encoder.Read(buffer.data(), size);
    EXPECT_LE(n, size);
    EXPECT_EQ(std::string(8, '#'), buffer.substr(size)) << "wrote past the buffer";
    // Without this way out, an encoder that is stuck would keep the loop going for good.
    if (n == 0 && size > 0) {
      ADD_FAILURE() << "a read of " << size << " gave nothing before the end";
      break;
    }
    text.append(buffer, 0, n);
  }
  // A read of size 0 must not touch its pointer, so a null one is allowed here.
  EXPECT_EQ(0u, encoder.Read(nullptr, 0));
  char spare[4];
  EXPECT_EQ(0u, encoder.Read(spare, sizeof spare)) << "more after the end";
  return text;
}

TEST(Base64Encoder, HandsOutExactlyTheEncodingWhateverTheReadSize) {
  // Sizes under 4 send every group through the held characters, and multiples of 4 let whole
  // groups go straight out. A read of 7 does both: one group directly, three characters of the
  // next, and the fourth kept for the following read. The mixed lists keep changing where in a
  // group a read begins.
  const std::vector<std::vector<size_t>> read_sizes = {
      {1},    {2},       {3}, {4}, {5}, {6}, {7}, {8}, {11}, {13}, {4095}, {65536}, {1, 2, 3, 4, 5},
      {7, 1}, {16372, 3}};
  for (Alphabet alphabet : {Alphabet::kStandard, Alphabet::kUrlSafe}) {
    // The lengths cover every kind of ending; 65537 bytes make 87384 characters, more than the
    // largest single read.
    for (size_t n : {0, 1, 2, 3, 4, 5, 6, 7, 28, 29, 30, 100, 65537}) {
      const std::string bytes = PseudorandomBytes(n, static_cast<uint32_t>(n + 11));
      const std::string expected = Encode(bytes, alphabet);
      for (const auto& sizes : read_sizes) {
        Encoder encoder(bytes, alphabet);
        EXPECT_EQ(expected, ReadAll(encoder, sizes)) << n << " bytes, reads of " << sizes[0];
      }
    }
  }
}

TEST(Base64Encoder, StreamsALargeInputInCurlSizedReads) {
  const std::string bytes = PseudorandomBytes((1 << 20) + 2, 21);
  Encoder encoder(bytes, Alphabet::kUrlSafe);
  // The first two sizes are multiples of 4, while 65535 ends three characters into a group, so the
  // next read must start with the one held back.
  EXPECT_TRUE(Encode(bytes, Alphabet::kUrlSafe) == ReadAll(encoder, {65524, 16372, 65535}));
}

// Decodes text fed in the given pieces, the way a download arrives.
Result<std::string> DecodeInPieces(std::string_view text, Alphabet alphabet,
                                   const std::vector<size_t>& sizes) {
  Decoder decoder(alphabet);
  std::string out;
  for (std::string_view piece : CutInSizes(text, sizes)) {
    const size_t used = out.size();
    // Grows by the most this piece can add, since even one character may complete a group begun
    // earlier and yield three bytes. The pointer for Feed is taken after this, as growing may move
    // the string; the second resize then cuts off what was not used.
    out.resize(used + MaxDecodedLength(piece.size()));
    out.resize(used + decoder.Feed(piece, out.data() + used));
  }
  // Feed reports no failure itself, so text that ends too early is only found out here.
  if (Status status = decoder.Finish(); !status.ok()) return status;
  return out;
}

TEST(Base64Decoder, PiecesDecodeAndFailExactlyAsTheWholeText) {
  // Good texts, bad ones, then large ones with line breaks.
  std::vector<std::string> texts;
  // Each text is tried in both alphabets, so "-_8=" is a good text in one round and a bad one in
  // the other.
  for (std::string_view text :
       {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYmFy", "Zm9v\nYmFy", "\r\nZm9vYmFy\r\n", "Z\rm\n9\r\nv",
        "Zg=\n=", "Zg==\n\n", "\n\r\n", "Zh==", "Zm9=", "//8=", "-_8=",
        //
        "Zg", "Zm9vYg", "Zg=", "Zg=\n", "Zg=a", "Zg=!", "Z===", "====", "Zm9v=", "Zg==Zg==",
        "Zm9=Zg==", "Zg===", "Zm 9v", "Zm9v\tYmFy", "+/8=", "Zm9v-_8=", "Zm\xc3\xa9",
        "Zm9v\nYm=", "Zm\n9v\n!A==", "Zg==\nA", "\nZg", "Zm9vYmFyZg"}) {
    texts.emplace_back(text);
  }
  // The explicit length keeps the zero byte in the text.
  texts.emplace_back("Zm9\0", 4);
  std::string wrapped = Encode(PseudorandomBytes(3000, 4), Alphabet::kStandard);
  // Steps by 78 because every insertion pushes the rest back by two: breaks go in at 76, 154, 232
  // and so on, after 76 characters of text each.
  for (size_t i = 76; i < wrapped.size(); i += 78) wrapped.insert(i, "\r\n");
  texts.push_back(wrapped);
  std::string damaged = wrapped;
  // 1500 is 19 * 78 + 18, so this hits a character in the middle of a line and not a break.
  damaged[1500] = '*';
  texts.push_back(damaged);
  // 3001 bytes leave one over, so a line break follows a "==" ending.
  texts.push_back(Encode(PseudorandomBytes(3001, 5), Alphabet::kStandard) + "\n");

  // Pieces shorter than 4 never hold a whole group, so all their characters take the slow path;
  // longer ones switch between it and the fast loop at changing places within a group.
  const std::vector<std::vector<size_t>> piece_sizes = {{1}, {2},    {3},       {4},      {5},
                                                        {7}, {4096}, {1, 4, 2}, {3, 5, 6}};
  for (Alphabet alphabet : {Alphabet::kStandard, Alphabet::kUrlSafe}) {
    for (const std::string& text : texts) {
      const auto whole = Decode(text, alphabet);
      for (const auto& sizes : piece_sizes) {
        const auto pieces = DecodeInPieces(text, alphabet, sizes);
        // Agreement on success comes first, because it decides whether there are bytes or an error
        // to compare.
        ASSERT_EQ(whole.ok(), pieces.ok()) << text << " in pieces of " << sizes[0];
        if (whole.ok()) {
          EXPECT_TRUE(*whole == *pieces) << text << " in pieces of " << sizes[0];
        } else {
          // Equal messages mean equal offsets, so the count of characters has to carry over from
          // piece to piece.
          EXPECT_EQ(whole.error(), pieces.error()) << text << " in pieces of " << sizes[0];
        }
      }
    }
  }
}

TEST(Base64Decoder, WideBlocksJudgeEveryByteAsOneCharacterAtATimeDoes) {
  // Whole texts go through the 32-character blocks where the processor allows; a text fed a
  // character at a time never does. Every byte value at every place of four blocks (the last
  // one padded) must decode and fail alike both ways.
  for (Alphabet alphabet : {Alphabet::kStandard, Alphabet::kUrlSafe}) {
    const std::string good =
        Encode(PseudorandomBytes(95, 9), alphabet);  // 128 characters, "=" last
    for (size_t place = 0; place < good.size(); ++place) {
      // Line breaks and "=" are among the values. A break in place of a data character leaves 126
      // of them and one "=", so both ways must report offset 128, where the second "=" is missing.
      // An alphabet character in place of the final "=" makes the fourth block fit for the wide
      // loop too.
      for (int value = 0; value < 256; ++value) {
        std::string text = good;
        text[place] = static_cast<char>(value);
        const auto whole = Decode(text, alphabet);
        const auto single = DecodeInPieces(text, alphabet, {1});
        ASSERT_EQ(whole.ok(), single.ok()) << "byte " << value << " at " << place;
        if (whole.ok()) {
          ASSERT_TRUE(*whole == *single) << "byte " << value << " at " << place;
        } else {
          ASSERT_EQ(whole.error(), single.error()) << "byte " << value << " at " << place;
        }
      }
    }
  }
}

TEST(Base64Decoder, DecodesInsideTheTextsOwnBuffer) {
  const std::string bytes = PseudorandomBytes(100000, 8);
  std::string wrapped = Encode(bytes, Alphabet::kUrlSafe);
  // Lines of 64 are two wide blocks each, and every break skipped lets the output fall further
  // behind the input.
  for (size_t i = 64; i < wrapped.size(); i += 66) wrapped.insert(i, "\n\r");
  for (const std::string& text : {Encode(bytes, Alphabet::kUrlSafe), wrapped}) {
    std::string buffer = text;
    Decoder decoder(Alphabet::kUrlSafe);
    // Feed holds a view of the buffer and a pointer into it; the resize runs after Feed has
    // returned and only shortens, so both stay valid while in use.
    buffer.resize(decoder.Feed(buffer, buffer.data()));
    ASSERT_TRUE(decoder.Finish().ok());
    EXPECT_TRUE(bytes == buffer);
  }
}

TEST(Base64Decoder, IgnoresWhatFollowsAFault) {
  Decoder decoder(Alphabet::kStandard);
  char out[16];
  // The group before the "!" is still delivered: a fault stops the output but takes nothing back,
  // so the bytes count as good only once Finish has agreed.
  EXPECT_EQ(3u, decoder.Feed("Zm9v!", out));
  EXPECT_EQ(0u, decoder.Feed("Zm9v", out));
  EXPECT_EQ("illegal base64 data at input byte 4", decoder.Finish().message());
}

}  // namespace
}  // namespace tavrin::base64
