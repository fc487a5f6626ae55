// The little JSON tavrin needs: reading one flat object (the payload record, the relay's
// configuration file) member by member in document order, and writing string literals.
#pragma once

#include <memory>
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
  std::string value;
};

struct FlatDocument {
  Kind kind;                    // kind of the top-level value
  std::vector<Member> members;  // when kind is kObject: every member in order, repeats kept
};

// Parses text holding exactly one JSON value, whitespace allowed around it. Invalid UTF-8
// inside strings and names is accepted; nesting may go 10000 levels deep. Anything that is
// not well-formed JSON fails with a message that says why ("invalid JSON: syntax error").
Result<FlatDocument> ParseFlat(std::string_view text);

// Receives the members of a top-level object one by one while the text is parsed, so that a
// large string value can be consumed in pieces instead of held whole. Nothing it is told
// counts until the parse has succeeded: a text that turns out malformed after some members
// were handed over is still refused.
class MemberVisitor {
 public:
  virtual ~MemberVisitor() = default;
  // A member of the top-level object starts; `name` is decoded. Returns whether to be given
  // its value's text.
  virtual bool Begin(std::string_view name) = 0;
  // The next piece of the value's text, as ParseFlat would have collected it in
  // Member::value (a string's decoded bytes, a number as written, "true" or "false"). Only
  // after Begin returned true; the pieces of one value share its kind.
  virtual void Text(Kind kind, std::string_view piece) = 0;
  // The member's value is complete (nested arrays and objects included) and is of `kind`.
  virtual void End(Kind kind) = 0;
};

// Parses as ParseFlat does, handing the top-level object's members to `visitor` instead of
// collecting them. Returns the kind of the top-level value.
Result<Kind> VisitFlat(std::string_view text, MemberVisitor& visitor);

// VisitFlat over text that arrives in pieces: the pieces put together are the text, and the
// visitor hears the same members, the result is the same and so is every failure. A string
// value's text that stands in a piece as it is (no escapes) is handed over as a view into
// that piece; decoded text comes from a buffer of the parser's own.
class FlatStream {
 public:
  // `visitor` must outlive the stream.
  explicit FlatStream(MemberVisitor& visitor);
  ~FlatStream();
  FlatStream(const FlatStream&) = delete;
  FlatStream& operator=(const FlatStream&) = delete;

  // Parses the next piece. Once the text is known to be malformed, further pieces are
  // ignored.
  void Write(std::string_view piece);
  // Ends the text: the kind of the top-level value, or why the text was no JSON.
  Result<Kind> Finish();

 private:
  class Parser;
  std::unique_ptr<Parser> parser_;
  size_t offset_ = 0;  // characters written before the current piece
  Status failure_;
};

// Whether a member name selects the field with the given ASCII key: an exact match, or a
// match ignoring letter case the way JSON decoders conventionally fold names (Unicode simple
// case folding): ASCII letters in either case, and also U+017F LATIN SMALL LETTER LONG S for
// "s" and U+212A KELVIN SIGN for "k". Nothing else folds.
bool NameSelects(std::string_view member_name, std::string_view key);

}  // namespace tavrin::json
