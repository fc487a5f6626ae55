// The little JSON tavrin needs: reading one flat object (the payload record, the relay's
// configuration file) member by member in document order, and writing string literals.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace tavrin::json {

enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

struct Member {
  std::string name;  // decoded member name
  Kind kind;         // kind of the member's value
  // kString: the decoded string (bytes that are not valid UTF-8 kept as they are).
  // kNumber: the number exactly as written ("-12", "1.5e3"). kBool: "true" or "false".
  // Otherwise empty: nested arrays and objects are checked for well-formedness and skipped.
  // Empty too for a string that was borrowed instead (see ParseFlat).
  std::string value;
  // kString, when parsed with borrow_strings: a string without escapes, as its bytes stand
  // in the parsed text. Points into that text, which must outlive it.
  std::string_view borrowed = {};

  // The string's bytes (or the number's text), wherever they are kept.
  std::string_view text() const { return borrowed.data() != nullptr ? borrowed : value; }
};

struct FlatDocument {
  Kind kind;                    // kind of the top-level value
  std::vector<Member> members;  // when kind is kObject: every member in order, repeats kept
};

// Parses text holding exactly one JSON value, whitespace allowed around it. Invalid UTF-8
// inside strings and names is accepted; nesting may go 10000 levels deep. Anything that is
// not well-formed JSON fails with a message that says why ("invalid JSON: syntax error").
// With borrow_strings, member strings without escapes are not copied but viewed in text
// (Member::borrowed), which spares a copy of a large value; text must then outlive the
// document.
Result<FlatDocument> ParseFlat(std::string_view text, bool borrow_strings = false);

// Whether a member name selects the field with the given ASCII key: an exact match, or a
// match ignoring letter case the way JSON decoders conventionally fold names (Unicode simple
// case folding): ASCII letters in either case, and also U+017F LATIN SMALL LETTER LONG S for
// "s" and U+212A KELVIN SIGN for "k". Nothing else folds.
bool NameSelects(std::string_view member_name, std::string_view key);

// Appends text as a JSON string literal, quotes included, writing "<", ">", "&", U+2028 and
// U+2029 as \u escapes, the short escapes for \b \t \n \f \r, \u00xx for other control
// bytes, and one \ufffd for each byte that is not part of valid UTF-8.
void AppendQuoted(std::string& out, std::string_view text);

}  // namespace tavrin::json
