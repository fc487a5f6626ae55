// The flat JSON reader on arbitrary text, collecting members or visiting them, and the string
// writer on arbitrary bytes: whatever AppendQuoted writes must read back as one string, equal
// to the input when that was valid UTF-8.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/escaping.h"
#include "common/json.h"
#include "fuzz/fuzz_check.h"

using tavrin::IsValidUtf8;
using tavrin::fuzz::Check;

namespace {

// Gathers what VisitFlat hands over into members, as ParseFlat would hold them.
class Collector : public tavrin::json::MemberVisitor {
 public:
  bool Begin(std::string_view name) override {
    members.push_back({std::string(name), tavrin::json::Kind::kNull, {}});
    return true;
  }
  void Text(tavrin::json::Kind, std::string_view piece) override {
    members.back().value.append(piece);
  }
  void End(tavrin::json::Kind kind) override { members.back().kind = kind; }

  std::vector<tavrin::json::Member> members;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto doc = tavrin::json::ParseFlat(input);
  if (doc.ok() && doc->kind != tavrin::json::Kind::kObject) Check(doc->members.empty());
  // Visiting the members one by one sees exactly what collecting them does.
  Collector collector;
  auto visited = tavrin::json::VisitFlat(input, collector);
  Check(doc.ok() == visited.ok());
  if (doc.ok()) {
    Check(doc->kind == *visited && doc->members.size() == collector.members.size());
    for (size_t i = 0; i < doc->members.size(); ++i) {
      Check(doc->members[i].name == collector.members[i].name);
      Check(doc->members[i].kind == collector.members[i].kind);
      Check(doc->members[i].value == collector.members[i].value);
    }
  }

  std::string quoted;
  tavrin::json::AppendQuoted(quoted, input);
  auto back = tavrin::json::ParseFlat(quoted);
  Check(back.ok() && back->kind == tavrin::json::Kind::kString);
  // The writer escapes "<", ">", "&" and the line separators, so its output is plain ASCII
  // apart from the valid UTF-8 it kept.
  Check(IsValidUtf8(quoted));

  std::string object = "{";
  tavrin::json::AppendQuoted(object, input);
  object += ":";
  object += quoted;
  object += "}";
  auto member = tavrin::json::ParseFlat(object);
  Check(member.ok() && member->members.size() == 1);
  Check(member->members[0].kind == tavrin::json::Kind::kString);
  Check(member->members[0].name == member->members[0].value);
  if (IsValidUtf8(input)) Check(member->members[0].value == input);
  return 0;
}
