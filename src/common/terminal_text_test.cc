#include "common/terminal_text.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// Some literals are split because a hex escape takes in every hex digit after it: "\x9b2J" would
// run on into the 2. The NUL case gives its length, 3, since the text would otherwise end at the
// NUL.
TEST(TerminalText, EscapesWhatATerminalWouldActOnAndNothingElse) {
  struct Case {
    std::string_view label;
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

// With the flag set, line feed and tab stay, but carriage return and escape are still spelled out.
TEST(TerminalText, LineBreaksCanBeKept) {
  EXPECT_EQ("one\ntwo\tthree\\x0d\\x1b[2J", EscapeUnsafe("one\ntwo\tthree\r\x1b[2J", true));
}

TEST(TerminalText, UnitsGiveTheirLengthAndCodePoint) {
  // C2 9B carries the bits 00010 and 011011, which make 0x9b.
  TextUnit csi = FirstUnit("\xc2\x9bx");
  EXPECT_EQ(2u, csi.length);
  EXPECT_EQ(0x9bu, static_cast<unsigned>(csi.code));
  EXPECT_TRUE(csi.valid && csi.unsafe);
  // FF can start no UTF-8 sequence, so it is a unit of one byte and the "A" after it is left to be
  // read on its own.
  TextUnit invalid = FirstUnit("\xff\x41");
  EXPECT_EQ(1u, invalid.length);
  EXPECT_FALSE(invalid.valid);
  EXPECT_TRUE(invalid.unsafe);
  TextUnit letter = FirstUnit("\xc3\xa9");
  EXPECT_EQ(2u, letter.length);
  EXPECT_FALSE(letter.unsafe);
}

}  // namespace
}  // namespace tavrin
