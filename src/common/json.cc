#include "common/json.h"

#include <boost/json/basic_parser_impl.hpp>

namespace tavrin::json {
namespace {

using boost::json::error_code;
using boost::json::string_view;

// Receives the parser's events and passes on what a flat reader needs: the top-level kind
// and, for a top-level object, each member's name, the text of its value and its kind.
// Containers below the top level only move the depth count; the parser itself checks their
// syntax.
class FlatHandler {
 public:
  static constexpr size_t max_object_size = size_t(-1);
  static constexpr size_t max_array_size = size_t(-1);
  static constexpr size_t max_key_size = size_t(-1);
  static constexpr size_t max_string_size = size_t(-1);

  explicit FlatHandler(MemberVisitor* visitor) : visitor_(visitor) {}

  Kind kind() const { return kind_; }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  bool on_object_begin(error_code&) { return BeginContainer(Kind::kObject); }
  bool on_object_end(size_t, error_code&) { return EndContainer(); }
  bool on_array_begin(error_code&) { return BeginContainer(Kind::kArray); }
  bool on_array_end(size_t, error_code&) { return EndContainer(); }

  bool on_key_part(string_view s, size_t, error_code&) {
    if (InTopObject()) key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, size_t, error_code&) {
    if (!InTopObject()) return true;
    if (key_.empty()) {  // the usual case: the whole name in one piece
      wanted_ = visitor_->Begin(std::string_view(s.data(), s.size()));
    } else {
      key_.append(s.data(), s.size());
      wanted_ = visitor_->Begin(key_);
      key_.clear();
    }
    return true;
  }

  bool on_string_part(string_view s, size_t, error_code&) { return Piece(Kind::kString, s); }
  bool on_string(string_view s, size_t, error_code&) { return Scalar(Kind::kString, s); }
  bool on_number_part(string_view s, error_code&) { return Piece(Kind::kNumber, s); }
  bool on_int64(int64_t, string_view s, error_code&) { return Scalar(Kind::kNumber, s); }
  bool on_uint64(uint64_t, string_view s, error_code&) { return Scalar(Kind::kNumber, s); }
  bool on_double(double, string_view s, error_code&) { return Scalar(Kind::kNumber, s); }
  bool on_bool(bool b, error_code&) { return Scalar(Kind::kBool, b ? "true" : "false"); }
  bool on_null(error_code&) { return Scalar(Kind::kNull, {}); }

  // Comments are not enabled in the parse options, so these never run.
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  bool InTopObject() const { return depth_ == 1 && kind_ == Kind::kObject; }

  void NoteDocument(Kind kind) {
    if (depth_ == 0) kind_ = kind;
  }

  // Part of a scalar value at the current depth: the document itself, a member of the
  // top-level object, or something nested that is not passed on.
  bool Piece(Kind kind, string_view text) {
    NoteDocument(kind);
    if (InTopObject() && wanted_ && !text.empty()) {
      visitor_->Text(kind, std::string_view(text.data(), text.size()));
    }
    return true;
  }

  // The last part of a scalar value.
  bool Scalar(Kind kind, string_view text) {
    Piece(kind, text);
    if (InTopObject()) visitor_->End(kind);
    return true;
  }

  bool BeginContainer(Kind kind) {
    NoteDocument(kind);
    if (InTopObject()) member_kind_ = kind;
    ++depth_;
    return true;
  }

  bool EndContainer() {
    --depth_;
    if (InTopObject()) visitor_->End(member_kind_);
    return true;
  }

  MemberVisitor* visitor_;
  Kind kind_ = Kind::kNull;         // of the top-level value
  size_t depth_ = 0;                // containers open around the current event
  std::string key_;                 // a member name arriving in parts
  bool wanted_ = false;             // whether the visitor asked for this member's text
  Kind member_kind_ = Kind::kNull;  // of a member whose value is a container
};

// Keeps every member, the way ParseFlat hands them back.
class Collector : public MemberVisitor {
 public:
  explicit Collector(std::vector<Member>* members) : members_(members) {}
  bool Begin(std::string_view name) override {
    members_->push_back(Member{std::string(name), Kind::kNull, {}});
    return true;
  }
  void Text(Kind, std::string_view piece) override { members_->back().value.append(piece); }
  void End(Kind kind) override { members_->back().kind = kind; }

 private:
  std::vector<Member>* members_;
};

boost::json::parse_options Options() {
  boost::json::parse_options options;
  options.allow_invalid_utf8 = true;
  // Names and data are read from whatever a peer sealed; nesting inside skipped members is
  // allowed as deep as common JSON decoders go.
  options.max_depth = 10000;
  return options;
}

}  // namespace

Result<FlatDocument> ParseFlat(std::string_view text) {
  FlatDocument doc{Kind::kNull, {}};
  Collector collector(&doc.members);
  Result<Kind> kind = VisitFlat(text, collector);
  if (!kind.ok()) return kind.status();
  doc.kind = *kind;
  return doc;
}

Result<Kind> VisitFlat(std::string_view text, MemberVisitor& visitor) {
  // The whole text goes in one piece, so string values arrive as views into it, uncopied,
  // unless escapes make the parser decode them piece by piece.
  FlatStream stream(visitor);
  stream.Write(text);
  return stream.Finish();
}

class FlatStream::Parser : public boost::json::basic_parser<FlatHandler> {
 public:
  explicit Parser(MemberVisitor* visitor)
      : boost::json::basic_parser<FlatHandler>(Options(), visitor) {}
};

namespace {

// Boost names a misplaced surrogate escape "leading" or "trailing", or, when the text was cut
// inside the escapes, calls one after a leading surrogate a bad hex digit, depending on where
// the text happened to be cut. One name for every fault of a \u escape keeps a refusal the
// same however the text arrives.
std::string ErrorText(const error_code& ec) {
  if (ec == boost::json::error::illegal_leading_surrogate ||
      ec == boost::json::error::illegal_trailing_surrogate ||
      ec == boost::json::error::expected_hex_digit) {
    return "invalid JSON: illegal \\u escape";
  }
  return "invalid JSON: " + ec.message();
}

}  // namespace

FlatStream::FlatStream(MemberVisitor& visitor) : parser_(std::make_unique<Parser>(&visitor)) {}

FlatStream::~FlatStream() = default;

void FlatStream::Write(std::string_view piece) {
  if (!failure_.ok()) return;
  error_code ec;
  const size_t used = parser_->write_some(true, piece.data(), piece.size(), ec);
  if (ec) {
    failure_ = Status::Error(ErrorText(ec));
  } else if (used != piece.size()) {  // the value ended before the text did
    failure_ = Status::Error("invalid JSON: extra data at byte " + std::to_string(offset_ + used));
  }
  offset_ += piece.size();
}

Result<Kind> FlatStream::Finish() {
  if (!failure_.ok()) return failure_;
  error_code ec;
  const char nothing = '\0';
  parser_->write_some(false, &nothing, 0, ec);
  if (ec) return Status::Error(ErrorText(ec));
  return parser_->handler().kind();
}

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The only characters outside ASCII that fold onto an ASCII letter in Unicode's simple case
// folding: LATIN SMALL LETTER LONG S and KELVIN SIGN.
constexpr std::string_view kLongS = "\xc5\xbf";
constexpr std::string_view kKelvin = "\xe2\x84\xaa";

// Length of the name's folded match for one key character at name[i], or 0 for none.
size_t FoldedMatch(std::string_view name, size_t i, char key_char) {
  const char c = name[i];
  if (static_cast<unsigned char>(c) < 0x80) {
    const bool same = c == key_char || (IsAsciiLetter(c) && LowerAscii(c) == LowerAscii(key_char));
    return same ? 1 : 0;
  }
  const std::string_view rest = name.substr(i);
  const char key_lower = LowerAscii(key_char);
  if (key_lower == 's' && rest.starts_with(kLongS)) return kLongS.size();
  if (key_lower == 'k' && rest.starts_with(kKelvin)) return kKelvin.size();
  return 0;
}

}  // namespace

bool NameSelects(std::string_view member_name, std::string_view key) {
  if (member_name == key) return true;
  size_t i = 0;
  for (char key_char : key) {
    if (i == member_name.size()) return false;
    const size_t matched = FoldedMatch(member_name, i, key_char);
    if (matched == 0) return false;
    i += matched;
  }
  return i == member_name.size();
}

}  // namespace tavrin::json
