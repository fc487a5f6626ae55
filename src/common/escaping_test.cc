/*
 * Checks the escaping, quoting and decoding helpers of common/escaping.h, largely through tables
 * of input and expected output. Bytes outside ASCII are written as hex escapes, so the
 * expectations hold for exact byte sequences, well-formed UTF-8 or not. The table loops stream a
 * label, the input or its quoted form into the expectation, which tells a failing row apart from
 * its neighbours.
 */
#include "common/escaping.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tavrin {
namespace {

TEST(TerminalText, EscapesWhatATerminalWouldActOnAndNothingElse) {
  struct Case {
    std::string_view label;
    // The NUL row passes its length of 3, since a view made from a bare literal would end at the
    // first NUL.
    std::string_view text;
    std::string shown;
  } cases[] = {
      {"plain ASCII", "5f0c-8a52 ok.~_", "5f0c-8a52 ok.~_"},
      {"escape sequence", "\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"line feed, tab, DEL", "a\nb\tc\x7f", "a\\x0ab\\x09c\\x7f"},
      {"NUL", std::string_view("a\0b", 3), "a\\x00b"},
      {"accented letters and CJK", "caf\xc3\xa9 \xe6\x96\x87", "caf\xc3\xa9 \xe6\x96\x87"},
      {"C1 CSI as UTF-8",
       "a\xc2\x9b"
       "2J",
       "a\\u009b2J"},
      {"C1 CSI as a raw byte",
       "a\x9b"
       "2J",
       "a\\x9b2J"},
      {"right-to-left override",
       "rep\xe2\x80\xae"
       "fdp.exe",
       "rep\\u202efdp.exe"},
      {"isolates and marks", "\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c\xe2\x80\xaa",
       "\\u2066\\u2069\\u200e\\u200f\\u061c\\u202a"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"truncated sequence at the end", "ok\xe2\x80", "ok\\xe2\\x80"},
      {"four-byte emoji", "\xf0\x9f\x94\x91", "\xf0\x9f\x94\x91"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, EscapeUnsafe(c.text)) << c.label;
}

// With the flag set, line feed and tab pass through, while carriage return and ESC are still
// escaped.
TEST(TerminalText, LineBreaksCanBeKept) {
  EXPECT_EQ("one\ntwo\tthree\\x0d\\x1b[2J", EscapeUnsafe("one\ntwo\tthree\r\x1b[2J", true));
}

TEST(TerminalText, UnitsGiveTheirLengthAndCodePoint) {
  // C2 9B is one code point, (0x02 << 6) | 0x1b = 0x9b, so the length is 2 and the "x" is not part
  // of the unit. Being valid does not make it harmless to show: both flags are set.
  TextUnit csi = FirstUnit("\xc2\x9bx");
  EXPECT_EQ(2u, csi.length);
  EXPECT_EQ(0x9bu, static_cast<unsigned>(csi.code));
  EXPECT_TRUE(csi.valid && csi.unsafe);
  // FF cannot start a UTF-8 sequence, so the unit is that byte alone and the "A" after it is left
  // unread.
  TextUnit invalid = FirstUnit("\xff\x41");
  EXPECT_EQ(1u, invalid.length);
  EXPECT_FALSE(invalid.valid);
  EXPECT_TRUE(invalid.unsafe);
  TextUnit letter = FirstUnit("\xc3\xa9");
  EXPECT_EQ(2u, letter.length);
  EXPECT_FALSE(letter.unsafe);
}

TEST(Quote, EscapesQuotesBackslashesAndControls) {
  struct Case {
    std::string_view text;
    std::string quoted;
  } cases[] = {
      {"tavrin.json", "\"tavrin.json\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\t\n\v\f\r", "\"\\a\\b\\t\\n\\v\\f\\r\""},
      {std::string_view("\x00\x01\x1b\x7f", 4), "\"\\x00\\x01\\x1b\\x7f\""},
      {"h\xc3\xa9 \xff", "\"h\xc3\xa9 \\xff\""},
      {"a\xc2\x9b\xe2\x80\xae"
       "b",
       "\"a\\u009b\\u202eb\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.quoted, Quote(c.text)) << c.quoted;
}

TEST(PercentDecodeTest, DecodesEscapesAndRefusesBrokenOnes) {
  const std::pair<const char*, const char*> good[] = {
      {"", ""},      {"abc", "abc"}, {"a%2Fb", "a/b"}, {"a%2fb", "a/b"},       {"%2e%2E", ".."},
      {"%5c", "\\"}, {"a+b", "a+b"}, {"%25", "%"},     {"%c3%A9", "\xc3\xa9"},
  };
  for (const auto& [in, out] : good) {
    // Starts out non-empty, so a decoder that appended to its output, or left it untouched for
    // empty input, would fail here.
    std::string decoded = "stale";
    ASSERT_TRUE(PercentDecode(in, &decoded)) << in;
    EXPECT_EQ(out, decoded) << in;
  }
  std::string decoded;
  ASSERT_TRUE(PercentDecode("x%00y", &decoded));
  EXPECT_EQ(std::string("x\0y", 3), decoded);
  // In "%2%2F" the second percent sign stands where a hex digit is due, and "%-1" catches number
  // parsing that would take a sign.
  for (const char* bad : {"%", "%2", "a%g0", "%%", "%2%2F", "%-1"}) {
    EXPECT_FALSE(PercentDecode(bad, &decoded)) << bad;
  }
}

TEST(TerminalText, ValidUtf8IsWhatFirstUnitReadsAsValid) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},
      {"plain", true},
      {std::string_view("nul\0inside", 10), true},
      {"caf\xc3\xa9 \xe6\x96\x87 \xf0\x9f\x94\x91", true},
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF, the last code point
      {"\xc0\xaf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong, three bytes
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"ok\xe2\x80", false},        // cut short at the end
      {"\x80", false},              // a lone continuation byte
      {"\xff", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(valid, IsValidUtf8(text)) << Quote(text);
}

// An apostrophe cannot stand inside single quotes, so the word is closed, given an escaped
// apostrophe and reopened. Empty text becomes '' because otherwise the argument would vanish from
// the command.
TEST(ShellWordTest, QuotesAnyWordAShellWouldActOn) {
  const struct {
    std::string_view text, word;
  } cases[] = {
      {"5f0c1a2b-0c4d-4e5f-8a9b-0c1d2e3f4a5b", "5f0c1a2b-0c4d-4e5f-8a9b-0c1d2e3f4a5b"},
      {"q3Jx_-Ab0=", "q3Jx_-Ab0="},
      {"~root", "'~root'"},
      {"a b", "'a b'"},
      {"$(id)", "'$(id)'"},
      {"it's", "'it'\\''s'"},
      {"*", "'*'"},
      {"", "''"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.word, ShellWord(c.text)) << c.text;
}

TEST(HtmlEscapeTest, WritesMarkupCharactersAsReferences) {
  EXPECT_EQ("a&amp;b&lt;c&gt;d&#34;e&#39;f", HtmlEscape("a&b<c>d\"e'f"));
  EXPECT_EQ("caf\xc3\xa9 /?x=1", HtmlEscape("caf\xc3\xa9 /?x=1"));
}

// The percent sign itself is kept, so an escape already present, such as %2F, is not doubled into
// %252F.
TEST(PercentEscapeLooseTest, EscapesOnlySpacesAndNonAscii) {
  EXPECT_EQ("a%20b%C3%A9%FF", PercentEscapeLoose("a b\xc3\xa9\xff"));
  EXPECT_EQ("/d/x%2Fy?k=v&w#f", PercentEscapeLoose("/d/x%2Fy?k=v&w#f"));
}

}  // namespace
}  // namespace tavrin
