#include "common/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tavrin::base64 {
namespace {

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(gen());
  return bytes;
}

struct Vector {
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
    for (size_t n = 0; n < 300; ++n) {
      std::string bytes = RandomBytes(n, static_cast<uint32_t>(n));
      std::string text = Encode(bytes, alphabet);
      EXPECT_EQ(EncodedLength(n), text.size());
      auto back = Decode(text, alphabet);
      ASSERT_TRUE(back.ok()) << n << ": " << back.error();
      EXPECT_EQ(bytes, *back) << n;
    }
  }
}

TEST(Base64, RoundTripsLargeInputWithAndWithoutLineBreaks) {
  const std::string bytes = RandomBytes((3 << 20) + 1, 7);
  const std::string text = Encode(bytes, Alphabet::kUrlSafe);
  auto plain = Decode(text, Alphabet::kUrlSafe);
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_TRUE(bytes == *plain);

  std::string wrapped;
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
  std::string text = Encode(RandomBytes(3 << 18, 3), Alphabet::kStandard);  // no padding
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
