// The flat JSON reader on arbitrary text, borrowing strings or not, and the string writer on
// arbitrary bytes: whatever AppendQuoted writes must read back as one string, equal to the
// input when that was valid UTF-8.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "fuzz/fuzz_check.h"

using tavrin::fuzz::Check;
using tavrin::fuzz::IsUtf8;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto doc = tavrin::json::ParseFlat(input);
  if (doc.ok() && doc->kind != tavrin::json::Kind::kObject) Check(doc->members.empty());
  // Borrowing strings from the text changes where they are kept, never what they read.
  auto borrowed = tavrin::json::ParseFlat(input, /*borrow_strings=*/true);
  Check(doc.ok() == borrowed.ok());
  if (doc.ok()) {
    Check(doc->kind == borrowed->kind && doc->members.size() == borrowed->members.size());
    for (size_t i = 0; i < doc->members.size(); ++i) {
      Check(doc->members[i].name == borrowed->members[i].name);
      Check(doc->members[i].kind == borrowed->members[i].kind);
      Check(doc->members[i].value == borrowed->members[i].text());
    }
  }

  std::string quoted;
  tavrin::json::AppendQuoted(quoted, input);
  auto back = tavrin::json::ParseFlat(quoted);
  Check(back.ok() && back->kind == tavrin::json::Kind::kString);
  // The writer escapes "<", ">", "&" and the line separators, so its output is plain ASCII
  // apart from the valid UTF-8 it kept.
  Check(IsUtf8(quoted));

  std::string object = "{";
  tavrin::json::AppendQuoted(object, input);
  object += ":";
  object += quoted;
  object += "}";
  auto member = tavrin::json::ParseFlat(object);
  Check(member.ok() && member->members.size() == 1);
  Check(member->members[0].kind == tavrin::json::Kind::kString);
  Check(member->members[0].name == member->members[0].value);
  if (IsUtf8(input)) Check(member->members[0].value == input);
  return 0;
}
