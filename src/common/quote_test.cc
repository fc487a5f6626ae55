/*
 * Compares Quote's output with exact expected text.
 */
#include "common/quote.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// The C1 case splits its literal because a "b" right after \xae would be read as another hex
// digit.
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

}  // namespace
}  // namespace tavrin
