#include "client/payload.h"

#include "common/base64.h"
#include "common/json.h"

namespace tavrin::client {
namespace {

constexpr std::string_view kFilenameKey = "filename";
constexpr std::string_view kDataKey = "data";

std::string_view KindName(json::Kind kind) {
  switch (kind) {
    case json::Kind::kNull:
      return "null";
    case json::Kind::kBool:
      return "a boolean";
    case json::Kind::kNumber:
      return "a number";
    case json::Kind::kString:
      return "a string";
    case json::Kind::kArray:
      return "an array";
    case json::Kind::kObject:
      return "an object";
  }
  return "a value";
}

Status WrongKind(std::string_view key, json::Kind kind) {
  return Status::Error("payload " + std::string(key) + " is " + std::string(KindName(kind)) +
                       ", not a string");
}

// A null name leaves the name as it was.
Status TakeFilename(json::Member& member, SecurePayload& payload) {
  if (member.kind == json::Kind::kNull) return Status();
  if (member.kind != json::Kind::kString) return WrongKind(kFilenameKey, member.kind);
  payload.Filename = member.text();
  return Status();
}

// A null data member means no bytes.
Status TakeData(const json::Member& member, SecurePayload& payload) {
  if (member.kind == json::Kind::kNull) {
    payload.Data.clear();
    return Status();
  }
  if (member.kind != json::Kind::kString) return WrongKind(kDataKey, member.kind);
  auto bytes = base64::Decode(member.text(), base64::Alphabet::kStandard);
  if (!bytes.ok()) return Status::Error("payload data: " + bytes.error());
  payload.Data = std::move(*bytes);
  return Status();
}

}  // namespace

std::string PackPayload(std::string_view filename, std::string_view data) {
  constexpr std::string_view kOpen = "{\"filename\":";
  constexpr std::string_view kMiddle = ",\"data\":\"";
  constexpr std::string_view kClose = "\"}";
  std::string out;
  // An escape writes at most six bytes for one byte of the name; the data's length is exact.
  out.reserve(kOpen.size() + 2 + 6 * filename.size() + kMiddle.size() +
              base64::EncodedLength(data.size()) + kClose.size());
  out += kOpen;
  json::AppendQuoted(out, filename);
  out += kMiddle;
  base64::AppendEncoded(out, data, base64::Alphabet::kStandard);
  out += kClose;
  return out;
}

Result<SecurePayload> UnpackPayload(std::string_view plaintext) {
  // The data member is most of the plaintext: read it where it stands rather than copy it.
  auto doc = json::ParseFlat(plaintext, /*borrow_strings=*/true);
  if (!doc.ok()) return doc.status();
  SecurePayload payload;
  if (doc->kind == json::Kind::kNull) return payload;
  if (doc->kind != json::Kind::kObject) {
    return Status::Error("payload is " + std::string(KindName(doc->kind)) + ", not an object");
  }
  // Members apply in document order, so a repeated member overrides the earlier one; every
  // one of them must still be of the right kind.
  for (json::Member& member : doc->members) {
    Status taken;
    if (json::NameSelects(member.name, kFilenameKey)) {
      taken = TakeFilename(member, payload);
    } else if (json::NameSelects(member.name, kDataKey)) {
      taken = TakeData(member, payload);
    }
    if (!taken.ok()) return taken;
  }
  return payload;
}

}  // namespace tavrin::client
