#include "common/json.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tavrin::json {

bool operator==(const Member& a, const Member& b) {
  return a.name == b.name && a.kind == b.kind && a.value == b.value;
}

void PrintTo(const Member& m, std::ostream* os) {
  *os << "{" << m.name << ", kind " << static_cast<int>(m.kind) << ", " << m.value << "}";
}

namespace {

FlatDocument MustParse(std::string_view text) {
  auto doc = ParseFlat(text);
  EXPECT_TRUE(doc.ok()) << text << ": " << doc.error();
  return doc.ok() ? *doc : FlatDocument{Kind::kNull, {}};
}

TEST(ParseFlat, ReportsTheTopLevelKind) {
  struct Case {
    std::string_view text;
    Kind kind;
  } cases[] = {
      {"null", Kind::kNull},         {" true ", Kind::kBool},  {"false", Kind::kBool},
      {"-1.5e3", Kind::kNumber},     {"\"x\"", Kind::kString}, {"[1,{\"a\":2}]", Kind::kArray},
      {"[]", Kind::kArray},          {"{}", Kind::kObject},    {"\r\n\t {\n}\t ", Kind::kObject},
      {"{\"a\":[]}", Kind::kObject},
  };
  for (const Case& c : cases) EXPECT_EQ(c.kind, MustParse(c.text).kind) << c.text;
}

TEST(ParseFlat, KeepsTopLevelMembersInDocumentOrderWithRepeats) {
  const FlatDocument doc =
      MustParse(R"({"b":1,"a":"x","b":-0.5E+2,"n":null,"t":true,"f":false,)"
                R"("arr":[1,{"k":"v"},"s"],"obj":{"x":[{}],"y":"z"},"b":"last"})");
  const std::vector<Member> expected = {
      {"b", Kind::kNumber, "1"}, {"a", Kind::kString, "x"},  {"b", Kind::kNumber, "-0.5E+2"},
      {"n", Kind::kNull, ""},    {"t", Kind::kBool, "true"}, {"f", Kind::kBool, "false"},
      {"arr", Kind::kArray, ""}, {"obj", Kind::kObject, ""}, {"b", Kind::kString, "last"},
  };
  EXPECT_EQ(Kind::kObject, doc.kind);
  EXPECT_EQ(expected, doc.members);
}

TEST(ParseFlat, ArraysAtTheTopHaveNoMembers) {
  EXPECT_TRUE(MustParse(R"([{"a":1},"b"])").members.empty());
}

TEST(ParseFlat, KeepsNumbersExactlyAsWritten) {
  for (std::string_view number :
       {"0", "-0", "17", "-12", "1.5e3", "1E-7", "0.000", "9223372036854775807",
        "-9223372036854775808", "9223372036854775808", "18446744073709551616",
        "123456789012345678901234567890.125e-2"}) {
    const std::string text = "{\"n\":" + std::string(number) + "}";
    const FlatDocument doc = MustParse(text);
    ASSERT_EQ(1u, doc.members.size()) << text;
    EXPECT_EQ((Member{"n", Kind::kNumber, std::string(number)}), doc.members[0]);
  }
}

TEST(ParseFlat, DecodesEscapesInNamesAndValuesAndKeepsInvalidUtf8) {
  const FlatDocument doc = MustParse(
      "{\"fil\\u0065name\":\"a\\\"b\\\\c\\/d\\u00e9\\ud83d\\ude00\\b\\f\\n\\r\\t\","
      "\"raw\\u00e9\":\"\xc3\xa9\xff\xfe\xed\xa0\x80\",\"\xff\":\"\"}");
  const std::vector<Member> expected = {
      {"filename", Kind::kString, "a\"b\\c/d\xc3\xa9\xf0\x9f\x98\x80\b\f\n\r\t"},
      {"raw\xc3\xa9", Kind::kString, "\xc3\xa9\xff\xfe\xed\xa0\x80"},
      {"\xff", Kind::kString, ""},
  };
  EXPECT_EQ(expected, doc.members);
}

TEST(ParseFlat, RefusesMalformedText) {
  for (std::string_view text : {
           "",
           " ",
           "{",
           "{\"a\":}",
           "{\"a\" 1}",
           "{\"a\":1,}",
           "[1,]",
           "{a:1}",
           "{'a':1}",
           "nul",
           "True",
           "01",
           "1.",
           ".5",
           "+1",
           "-",
           "1e",
           "NaN",
           "\"unterminated",
           "\"tab\tinside\"",
           "\"\\x41\"",
           "\"\\u12g4\"",
           "/* comment */ {}",
           "{}{}",
           "{} x",
           "[1] [2]",
           "plain words, such as a sentence.",
       }) {
    auto doc = ParseFlat(text);
    ASSERT_FALSE(doc.ok()) << text;
    EXPECT_TRUE(doc.error().starts_with("invalid JSON: ")) << doc.error();
  }
}

TEST(ParseFlat, SaysWhereExtraDataStarts) {
  auto doc = ParseFlat("{\"a\":1} \n x");
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ("invalid JSON: extra data at byte 10", doc.error());
}

TEST(ParseFlat, ReadsMultiMegabyteStringsWhole) {
  std::string plain(15 << 20, 'A');
  plain[12345] = 'b';
  const FlatDocument doc = MustParse("{\"data\":\"" + plain + "\",\"x\":0}");
  ASSERT_EQ(2u, doc.members.size());
  EXPECT_TRUE(plain == doc.members[0].value);

  // Escapes split a string into many parts; each must land once, in order.
  std::string escaped, expected;
  for (int i = 0; i < 200000; ++i) {
    escaped += "ab\\n\\u00e9";
    expected += "ab\n\xc3\xa9";
  }
  const FlatDocument parts = MustParse("{\"s\":\"" + escaped + "\"}");
  ASSERT_EQ(1u, parts.members.size());
  EXPECT_TRUE(expected == parts.members[0].value);
}

TEST(ParseFlat, BorrowedStringsReadAsCopiedOnesAndPointIntoTheText) {
  const std::string big(3 << 20, 'b');
  const std::string text = R"({"plain":"abc","escaped":"a\nb","escape_first":"\u00e9x",)"
                           R"("empty":"","n":12,"nested":{"x":"y"},"invalid":")"
                           "\xff\xfe"
                           R"(","big":")" +
                           big + R"(","big_escaped":")" + big + R"(\t"})";
  auto copied = ParseFlat(text);
  auto borrowed = ParseFlat(text, /*borrow_strings=*/true);
  ASSERT_TRUE(copied.ok() && borrowed.ok());
  ASSERT_EQ(copied->members.size(), borrowed->members.size());
  for (size_t i = 0; i < copied->members.size(); ++i) {
    const Member& c = copied->members[i];
    const Member& b = borrowed->members[i];
    EXPECT_EQ(c.name, b.name);
    EXPECT_EQ(c.kind, b.kind) << c.name;
    EXPECT_EQ(c.value, b.text()) << c.name;
    const bool escaped = c.name.find("escape") != std::string::npos;
    const bool expect_view = c.kind == Kind::kString && !escaped && !c.value.empty();
    EXPECT_EQ(expect_view, b.borrowed.data() != nullptr) << c.name;
    if (expect_view) {
      EXPECT_GE(b.borrowed.data(), text.data()) << c.name;
      EXPECT_LE(b.borrowed.data() + b.borrowed.size(), text.data() + text.size()) << c.name;
    }
  }
}

TEST(ParseFlat, AllowsTenThousandLevelsOfNesting) {
  auto nested = [](int depth) {
    return "{\"deep\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  const FlatDocument doc = MustParse(nested(10000));
  ASSERT_EQ(1u, doc.members.size());
  EXPECT_EQ(Kind::kArray, doc.members[0].kind);
  EXPECT_FALSE(ParseFlat(nested(10001)).ok());
}

TEST(NameSelects, MatchesExactlyOrFoldingCaseLikeJsonDecoders) {
  struct Case {
    std::string_view name;
    std::string_view key;
    bool selects;
  } cases[] = {
      {"filename", "filename", true},
      {"FILENAME", "filename", true},
      {"FileName", "filename", true},
      {"Data", "data", true},
      {"", "", true},
      {"filenam", "filename", false},
      {"filenames", "filename", false},
      {"file_name", "filename", false},
      {"storage-path", "storage_path", false},
      {"STORAGE_PATH", "storage_path", true},
      {"\xc5\xbftorage_path", "storage_path", true},  // U+017F long s
      {"\xc5\xbfTORAGE_PATH", "storage_path", true},
      {"max_file_\xc5\xbfize", "max_file_size", true},
      {"\xc5\xbf", "t", false},
      {"\xe2\x84\xaaind", "kind", true},  // U+212A Kelvin sign
      {"\xe2\x84\xaaIND", "KIND", true},
      {"\xe2\x84\xaa", "s", false},
      {"\xc5\xbf", "k", false},
      {"f\xc4\xb1lename", "filename", false},  // U+0131 dotless i
      {"f\xc4\xb0lename", "filename", false},  // U+0130 capital I with dot
      {"d\xc3\xa1ta", "data", false},
      {"\xc5", "s", false},  // a lone lead byte
      {"[x", "{x", false},   // differ by the case bit but are not letters
      {"port@", "port`", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.selects, NameSelects(c.name, c.key)) << c.name << " / " << c.key;
  }
}

}  // namespace
}  // namespace tavrin::json
