#include "common/json.h"

#include <boost/json/basic_parser_impl.hpp>

namespace tavrin::json {
namespace {

using boost::json::error_code;
using boost::json::string_view;

// Receives the parser's events and keeps what a flat reader needs: the top-level kind and,
// for a top-level object, each member's name, kind and scalar text. Containers below the
// top level only move the depth count; the parser itself checks their syntax.
class FlatHandler {
 public:
  static constexpr size_t max_object_size = size_t(-1);
  static constexpr size_t max_array_size = size_t(-1);
  static constexpr size_t max_key_size = size_t(-1);
  static constexpr size_t max_string_size = size_t(-1);

  // borrow_from: the text being parsed when strings may be borrowed from it, else empty.
  FlatHandler(FlatDocument* doc, std::string_view borrow_from)
      : doc_(doc), borrow_from_(borrow_from) {}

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
    if (InTopObject()) {
      key_.append(s.data(), s.size());
      doc_->members.push_back(Member{std::move(key_), Kind::kNull, {}});
      key_.clear();
    }
    return true;
  }

  bool on_string_part(string_view s, size_t, error_code&) { return StringPart(s); }
  bool on_string(string_view s, size_t, error_code&) { return StringPart(s); }
  bool on_number_part(string_view s, error_code&) { return Part(Kind::kNumber, s); }
  bool on_int64(int64_t, string_view s, error_code&) { return Part(Kind::kNumber, s); }
  bool on_uint64(uint64_t, string_view s, error_code&) { return Part(Kind::kNumber, s); }
  bool on_double(double, string_view s, error_code&) { return Part(Kind::kNumber, s); }
  bool on_bool(bool b, error_code&) { return Part(Kind::kBool, b ? "true" : "false"); }
  bool on_null(error_code&) { return Part(Kind::kNull, {}); }

  // Comments are not enabled in the parse options, so these never run.
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  bool InTopObject() const { return depth_ == 1 && doc_->kind == Kind::kObject; }

  // The value now starting or continuing at the current depth: the document itself, a
  // member of the top-level object, or something nested that is not kept.
  void Note(Kind kind) {
    if (depth_ == 0) doc_->kind = kind;
    if (InTopObject()) doc_->members.back().kind = kind;
  }

  bool Part(Kind kind, string_view text) {
    Note(kind);
    if (InTopObject()) doc_->members.back().value.append(text.data(), text.size());
    return true;
  }

  // The parser hands over an unescaped stretch of a string as a view into the text itself,
  // and unescaped characters from a buffer of its own. A string that arrives as one
  // contiguous stretch of the text is borrowed; anything else is copied.
  bool StringPart(string_view piece) {
    if (!InTopObject() || borrow_from_.empty()) return Part(Kind::kString, piece);
    Note(Kind::kString);
    Member& member = doc_->members.back();
    if (piece.empty()) return true;
    const bool in_text = piece.data() >= borrow_from_.data() &&
                         piece.data() + piece.size() <= borrow_from_.data() + borrow_from_.size();
    const char* borrowed_end = member.borrowed.data() + member.borrowed.size();
    if (in_text && member.value.empty() &&
        (member.borrowed.data() == nullptr || piece.data() == borrowed_end)) {
      const char* begin = member.borrowed.data() != nullptr ? member.borrowed.data() : piece.data();
      member.borrowed = std::string_view(begin, piece.data() + piece.size() - begin);
      return true;
    }
    if (member.borrowed.data() != nullptr) {
      member.value.assign(member.borrowed);
      member.borrowed = {};
    }
    member.value.append(piece.data(), piece.size());
    return true;
  }

  bool BeginContainer(Kind kind) {
    Note(kind);
    ++depth_;
    return true;
  }

  bool EndContainer() {
    --depth_;
    return true;
  }

  FlatDocument* doc_;
  std::string_view borrow_from_;
  size_t depth_ = 0;  // containers open around the current event
  std::string key_;   // a member name arriving in parts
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

Result<FlatDocument> ParseFlat(std::string_view text, bool borrow_strings) {
  FlatDocument doc{Kind::kNull, {}};
  boost::json::basic_parser<FlatHandler> parser(Options(), &doc,
                                                borrow_strings ? text : std::string_view());
  error_code ec;
  const size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) return Status::Error("invalid JSON: " + ec.message());
  if (used != text.size()) {
    return Status::Error("invalid JSON: extra data at byte " + std::to_string(used));
  }
  return doc;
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
