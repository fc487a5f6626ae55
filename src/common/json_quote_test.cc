/*
 * Pins down the exact bytes AppendQuoted writes, first with tables of ASCII and UTF-8 input, then
 * by appending to a string that already has content. The last test closes the loop: quoted text
 * goes through ParseFlat and must come back unchanged. The tables use Quoted, which starts from an
 * empty string for each case.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/escaping.h"
#include "common/json.h"

namespace tavrin::json {
namespace {

std::string Quoted(std::string_view text) {
  std::string out;
  AppendQuoted(out, text);
  return out;
}

// The control-byte case gives its length, 5, because a string_view made from the bare literal
// would end at the leading zero byte and be empty.
TEST(AppendQuoted, EscapesLikeAnHtmlSafeJsonEncoder) {
  struct Case {
    std::string_view text;
    std::string_view quoted;
  } cases[] = {
      {"", R"("")"},
      {"a.txt", R"("a.txt")"},
      {"<b>&amp;", R"("\u003cb\u003e\u0026amp;")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\x00\x01\x0b\x1b\x1f", 5), R"("\u0000\u0001\u000b\u001b\u001f")"},
      {" ~\x7f/'", "\" ~\x7f/'\""},  // DEL, slash and apostrophe stay as they are
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"\xe2\x80\xaf", "\"\xe2\x80\xaf\""},  // U+202F is an ordinary character
  };
  for (const Case& c : cases) EXPECT_EQ(c.quoted, Quoted(c.text)) << c.text;
}

TEST(AppendQuoted, CopiesValidUtf8AndReplacesEachStrayByte) {
  struct Case {
    std::string_view text;
    std::string_view quoted;
  } cases[] = {
      {"\xc3\xa9", "\"\xc3\xa9\""},                  // U+00E9
      {"\xe2\x82\xac", "\"\xe2\x82\xac\""},          // U+20AC
      {"\xed\x9f\xbf", "\"\xed\x9f\xbf\""},          // U+D7FF, below the surrogates
      {"\xee\x80\x80", "\"\xee\x80\x80\""},          // U+E000, above them
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},          // U+FFFD itself
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // U+1F600
      {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},  // U+10FFFF
      {"\x80", R"("\ufffd")"},                       // lone continuation byte
      {"a\xffz", R"("a\ufffdz")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong "/"
      {"\xc1\xbf", R"("\ufffd\ufffd")"},                      // overlong
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},            // overlong
      {"\xf0\x80\x80\xaf", R"("\ufffd\ufffd\ufffd\ufffd")"},  // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // U+D800
      {"\xed\xbf\xbf", R"("\ufffd\ufffd\ufffd")"},            // U+DFFF
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // U+110000
      {"\xf5\x80\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // no such lead byte
      {"\xe2\x82", R"("\ufffd\ufffd")"},                      // truncated at the end
      {"\xe2\x82z", R"("\ufffd\ufffdz")"},                    // truncated inside
      {"\xf0\x9f\x98", R"("\ufffd\ufffd\ufffd")"},            //
      {"\xc3\xa9\xc3", "\"\xc3\xa9\\ufffd\""},                //
      {"\xc3<", R"("\ufffd\u003c")"},                         //
  };
  for (const Case& c : cases) EXPECT_EQ(c.quoted, Quoted(c.text)) << c.text;
}

// The expected object stays open: AppendQuoted adds the quoted string alone, and the caller writes
// what surrounds it.
TEST(AppendQuoted, AppendsToWhatIsThere) {
  std::string out = "{\"filename\":";
  AppendQuoted(out, "x&y");
  EXPECT_EQ(R"({"filename":"x\u0026y")", out);
}

TEST(AppendQuoted, ReadsBackAsTheSameText) {
  std::string every_ascii;
  for (int c = 0; c < 0x80; ++c) every_ascii.push_back(static_cast<char>(c));
  for (std::string_view text :
       {std::string_view(every_ascii), std::string_view("\xe2\x80\xa8\xe2\x80\xa9 \xc3\xa9"),
        std::string_view("..\\..\\report.pdf\n")}) {
    auto doc = ParseFlat("{\"n\":" + Quoted(text) + "}");
    ASSERT_TRUE(doc.ok()) << doc.error();
    ASSERT_EQ(1u, doc->members.size());
    EXPECT_EQ(text, doc->members[0].value);
  }
}

}  // namespace
}  // namespace tavrin::json
