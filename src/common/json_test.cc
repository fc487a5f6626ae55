/*
 * Exercises the flat JSON reader in both its forms, and the matching of member names. ParseFlat
 * tests mostly go through MustParse and compare the returned members; VisitFlat tests pass a
 * Recorder, whose log shows the order of the calls, and check that kinds and errors agree with
 * ParseFlat. NameSelects is tested on its own with a table of pairs.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace tavrin::json {

// This and PrintTo stand outside the unnamed namespace so that std::vector's comparison and gtest
// find them by argument-dependent lookup, which would not see them in there.
bool operator==(const Member& a, const Member& b) {
  return a.name == b.name && a.kind == b.kind && a.value == b.value;
}

void PrintTo(const Member& m, std::ostream* os) {
  *os << "{" << m.name << ", kind " << static_cast<int>(m.kind) << ", " << m.value << "}";
}

namespace {

// A gtest ASSERT cannot be used in a function that returns a value, so a failure is only recorded
// here and the test goes on with an empty null document. Callers therefore check the size of
// members before they index it.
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

// "b" comes three times with two kinds, and each one is kept in its place instead of the last one
// winning. Null, array and object members carry an empty value, while booleans keep their
// spelling.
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

// The object inside the array has a member "a", which must not be lifted to the top level.
TEST(ParseFlat, ArraysAtTheTopHaveNoMembers) {
  EXPECT_TRUE(MustParse(R"([{"a":1},"b"])").members.empty());
}

// Some of these would change if they passed through a number type: 9223372036854775808 is one more
// than a signed 64-bit integer holds, 18446744073709551616 one more than an unsigned one, and "-0"
// or "0.000" would lose their spelling.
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

// The object fills bytes 0 to 6 and white space bytes 7 to 9, so the offset counts from zero and
// names the "x", not the space before it.
TEST(ParseFlat, SaysWhereExtraDataStarts) {
  auto doc = ParseFlat("{\"a\":1} \n x");
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ("invalid JSON: extra data at byte 10", doc.error());
}

TEST(ParseFlat, ReadsMultiMegabyteStringsWhole) {
  std::string plain(15 << 20, 'A');
  // One odd byte among equal ones, so that a shifted or repeated part would show in the
  // comparison.
  plain[12345] = 'b';
  const FlatDocument doc = MustParse("{\"data\":\"" + plain + "\",\"x\":0}");
  ASSERT_EQ(2u, doc.members.size());
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 15 MiB strings on a failure.
  EXPECT_TRUE(plain == doc.members[0].value);

  // Escapes split a string into many parts; each must land once, in order.
  std::string escaped, expected;
  // Each round is 10 bytes of JSON with two escapes and decodes to 5 bytes, which makes 400,000
  // escapes and 1,000,000 decoded bytes.
  for (int i = 0; i < 200000; ++i) {
    escaped += "ab\\n\\u00e9";
    expected += "ab\n\xc3\xa9";
  }
  const FlatDocument parts = MustParse("{\"s\":\"" + escaped + "\"}");
  ASSERT_EQ(1u, parts.members.size());
  EXPECT_TRUE(expected == parts.members[0].value);
}

TEST(ParseFlat, AllowsTenThousandLevelsOfNesting) {
  auto nested = [](int depth) {
    // The object is the first level, so depth 10000 means 9,999 arrays inside it. Depth must be at
    // least 1, or the repeat count would wrap to a huge size.
    return "{\"deep\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  const FlatDocument doc = MustParse(nested(10000));
  ASSERT_EQ(1u, doc.members.size());
  EXPECT_EQ(Kind::kArray, doc.members[0].kind);
  EXPECT_FALSE(ParseFlat(nested(10001)).ok());
}

// Writes down what a visitor is told, one line per call, taking the text of the members
// whose names are in `wanted`.
class Recorder : public MemberVisitor {
 public:
  // Keeps views, not copies, so the names must outlive the recorder; the tests pass literals.
  explicit Recorder(std::vector<std::string_view> wanted) : wanted_(std::move(wanted)) {}
  // The result decides whether Text is called for this member; End comes either way.
  bool Begin(std::string_view name) override {
    log_ += "begin " + std::string(name) + "\n";
    return std::find(wanted_.begin(), wanted_.end(), name) != wanted_.end();
  }
  // Text may arrive in several pieces. The "text" label is written only before the first piece, or
  // when the kind changes, so the log does not depend on where the reader splits a string.
  void Text(Kind kind, std::string_view piece) override {
    if (kind != last_text_kind_ || !in_text_) log_ += "text " + std::to_string(int(kind)) + " ";
    log_.append(piece);
    in_text_ = true;
    last_text_kind_ = kind;
  }
  // Closes the text line if there was one and resets the state, so the next member gets a label of
  // its own even when its kind is the same.
  void End(Kind kind) override {
    if (in_text_) log_ += "\n";
    in_text_ = false;
    log_ += "end " + std::to_string(int(kind)) + "\n";
  }
  const std::string& log() const { return log_; }

 private:
  std::vector<std::string_view> wanted_;
  std::string log_;
  bool in_text_ = false;
  // Counts only while in_text_ is true.
  Kind last_text_kind_ = Kind::kNull;
};

TEST(VisitFlat, HandsOverMembersAsTheyComeAndOnlyTheTextAskedFor) {
  Recorder recorder({"s", "n", "t", "\xc3\xa9", "arr"});
  auto kind = VisitFlat(R"({"s":"a\"b","skip":"x","n":-1.5e3,"t":true,"z":null,)"
                        R"("\u00e9":"","arr":[1,{"s":"inner"}],"obj":{"n":2}})",
                        recorder);
  ASSERT_TRUE(kind.ok()) << kind.error();
  EXPECT_EQ(Kind::kObject, *kind);
  // Kinds: 0 null, 1 bool, 2 number, 3 string, 4 array, 5 object.
  EXPECT_EQ(
      "begin s\ntext 3 a\"b\nend 3\n"
      "begin skip\nend 3\n"
      "begin n\ntext 2 -1.5e3\nend 2\n"
      "begin t\ntext 1 true\nend 1\n"
      "begin z\nend 0\n"
      "begin \xc3\xa9\nend 3\n"
      "begin arr\nend 4\n"
      "begin obj\nend 5\n",
      recorder.log());
}

TEST(VisitFlat, AgreesWithParseFlatPieceByPiece) {
  std::string escaped, expected;
  for (int i = 0; i < 50000; ++i) {
    escaped += "ab\\n\\u00e9";
    expected += "ab\n\xc3\xa9";
  }
  Recorder recorder({"s"});
  ASSERT_TRUE(VisitFlat("{\"s\":\"" + escaped + "\"}", recorder).ok());
  EXPECT_TRUE("begin s\ntext 3 " + expected + "\nend 3\n" == recorder.log());
  for (std::string_view text : {"null", "[1]", "\"x\"", "7", "false", "{}"}) {
    auto kind = VisitFlat(text, recorder);
    ASSERT_TRUE(kind.ok()) << text;
    EXPECT_EQ(MustParse(text).kind, *kind) << text;
  }
}

// Members are handed over before the rest of the text has been checked, so a visitor must not
// treat them as final until VisitFlat returns ok.
TEST(VisitFlat, RefusesMalformedTextEvenAfterHandingOverMembers) {
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"({"s":"x","t":)", "invalid JSON: incomplete JSON"},
      {R"({"s":"x"} {)", "invalid JSON: extra data at byte 10"},
  };
  for (const Case& c : cases) {
    Recorder recorder({"s"});
    auto kind = VisitFlat(c.text, recorder);
    ASSERT_FALSE(kind.ok()) << c.text;
    EXPECT_EQ(c.error, kind.error());
    EXPECT_EQ(ParseFlat(c.text).error(), kind.error());
    // Only the start is compared, which leaves open what is recorded for the unfinished "t".
    EXPECT_TRUE(recorder.log().starts_with("begin s\ntext 3 x\nend 3\n")) << recorder.log();
  }
}

// Besides ASCII case, U+017F matches "s" and U+212A matches "k", as in Unicode case folding. Byte
// lengths may thus differ in a match: the Kelvin sign takes three bytes for a one-byte "k".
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
