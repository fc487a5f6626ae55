#include "client/payload.h"

#include <cstring>

#include "client/legacy_text.h"
#include "common/base64.h"
#include "common/escaping.h"
#include "common/json.h"
#include "crypto/envelope.h"

namespace tavrin::client {
namespace {

using protocol::kDataKey;
using protocol::kFilenameKey;
constexpr std::string_view kClose = protocol::kRecordClose;

// The relay sizes its default limit by the envelope's layout as protocol declares it.
static_assert(protocol::kSealedOverhead == crypto::kSealedOverhead);

// The record up to the data's text: {"filename":<quoted name>,"data":"
std::string Head(std::string_view filename) {
  std::string head(protocol::kRecordOpen);
  json::AppendQuoted(head, filename);
  head += protocol::kRecordBetween;
  return head;
}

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

// Takes a payload record's fields member by member while the plaintext is parsed. The
// "data" text is decoded as it arrives, so the record never holds a second copy of it.
// Members apply in document order, so a repeated member overrides the earlier one; every one
// of them must still be of the right kind, and the first that is not is the failure.
// With a LegacyText keeper, the plaintext's bytes are also kept, as far as needed to show it
// whole should it be no record.
class PayloadReader : public json::MemberVisitor {
 public:
  // The plaintext's size bounds what its data can decode to, so the data's buffer is
  // reserved once and never copied while it fills.
  // With a sink, the data goes there piece by piece and nothing is reserved for it.
  PayloadReader(size_t plaintext_size, DataSink* sink, LegacyText* legacy)
      : data_reserve_(sink ? 0 : base64::MaxDecodedLength(plaintext_size)),
        sink_(sink),
        legacy_(legacy) {}
  ~PayloadReader() override { crypto::Cleanse(scratch_); }

  bool Begin(std::string_view name) override {
    field_ = Field::kNone;
    if (!failure_.ok()) return false;  // only well-formedness matters now
    if (json::NameSelects(name, kFilenameKey)) {
      field_ = Field::kFilename;
      name_.clear();
    } else if (json::NameSelects(name, kDataKey)) {
      field_ = Field::kData;
      decoder_ = base64::Decoder(base64::Alphabet::kStandard);
      ClearData();
    }
    return field_ != Field::kNone;
  }

  void Text(json::Kind kind, std::string_view piece) override {
    if (kind != json::Kind::kString) return;  // refused when the value ends
    if (field_ == Field::kFilename) {
      name_.append(piece);
    } else if (field_ == Field::kData && sink_ != nullptr) {
      const size_t line_breaks = decoder_.line_breaks();
      ForwardData(piece);
      const bool exact = !decoder_.failed() && decoder_.line_breaks() == line_breaks;
      if (legacy_ != nullptr) legacy_->DataText(piece, exact);
    } else if (field_ == Field::kData) {
      std::string& data = payload_.Data;
      if (data.capacity() < data_reserve_) data.reserve(data_reserve_);
      const size_t used = data.size();
      data.resize(used + base64::MaxDecodedLength(piece.size()));
      data.resize(used + decoder_.Feed(piece, data.data() + used));
    }
  }

  void End(json::Kind kind) override {
    if (field_ == Field::kFilename) {
      failure_ = TakeFilename(kind);
    } else if (field_ == Field::kData) {
      failure_ = TakeData(kind);
    }
  }

  // The record, or the first member that spoiled it.
  Result<SecurePayload> Finish() {
    if (!failure_.ok()) return failure_;
    return std::move(payload_);
  }

 private:
  enum class Field { kNone, kFilename, kData };

  // A null name leaves the name as it was.
  Status TakeFilename(json::Kind kind) {
    if (kind == json::Kind::kNull) return Status();
    if (kind != json::Kind::kString) return WrongKind(kFilenameKey, kind);
    payload_.Filename = std::move(name_);
    return Status();
  }

  // A null data member means no bytes.
  Status TakeData(json::Kind kind) {
    if (kind == json::Kind::kNull) {
      ClearData();
      return Status();
    }
    if (kind != json::Kind::kString) return WrongKind(kDataKey, kind);
    Status decoded = decoder_.Finish();
    if (!decoded.ok()) return Status::Error("payload data: " + decoded.message());
    return Status();
  }

  void ClearData() {
    payload_.Data.clear();
    if (legacy_ != nullptr) legacy_->BeginData();  // while the sink still holds its data
    if (sink_ != nullptr) sink_->Restart();
  }

  // Decodes a piece of the data's text through a small buffer into the sink.
  void ForwardData(std::string_view piece) {
    constexpr size_t kSlice = 192 * 1024;
    if (scratch_.empty()) scratch_.resize(base64::MaxDecodedLength(kSlice));
    while (!piece.empty()) {
      std::string_view slice = piece.substr(0, kSlice);
      piece.remove_prefix(slice.size());
      sink_->Append(std::string_view(scratch_.data(), decoder_.Feed(slice, scratch_.data())));
    }
  }

  const size_t data_reserve_;
  DataSink* const sink_;
  LegacyText* const legacy_;
  std::string scratch_;  // decoded data on its way to the sink
  SecurePayload payload_;
  Status failure_;
  Field field_ = Field::kNone;  // what the current member selects
  std::string name_;            // the current "filename" text
  base64::Decoder decoder_{base64::Alphabet::kStandard};
};

}  // namespace

std::string PackPayload(std::string_view filename, std::string_view data) {
  std::string out = Head(filename);
  out.reserve(out.size() + base64::EncodedLength(data.size()) + kClose.size());
  base64::AppendEncoded(out, data, base64::Alphabet::kStandard);
  out += kClose;
  return out;
}

size_t PackedPayloadSize(std::string_view filename, size_t data_size) {
  return Head(filename).size() + base64::EncodedLength(data_size) + kClose.size();
}

std::string PackPayloadInPlace(std::string_view filename, std::string data, size_t spare) {
  const std::string head = Head(filename);
  const size_t size = data.size();
  const size_t text_size = base64::EncodedLength(size);
  data.reserve(head.size() + text_size + kClose.size() + spare);
  data.resize(head.size() + text_size + kClose.size());
  char* const out = data.data();
  char* const text = out + head.size();
  // The bytes move up to end where their text will end. The text is a third longer, so
  // encoding front to back writes each group's characters only over bytes already read.
  char* const bytes = text + text_size - size;
  std::memmove(bytes, out, size);
  std::memcpy(out, head.data(), head.size());
  base64::EncodeTo(text, std::string_view(bytes, size), base64::Alphabet::kStandard);
  std::memcpy(text + text_size, kClose.data(), kClose.size());
  return data;
}

Result<SecurePayload> UnpackPayload(std::string_view plaintext) {
  return UnpackPayload(plaintext, nullptr);
}

Result<SecurePayload> UnpackPayload(std::string_view plaintext, DataSink* sink) {
  PayloadStream stream(sink, /*keep_text=*/false, plaintext.size());
  stream.Feed(plaintext);
  return stream.Finish();
}

class PayloadStream::Reader {
 public:
  Reader(DataSink* sink, bool keep_text, size_t size_hint)
      : legacy_(keep_text ? std::make_unique<LegacyText>(sink) : nullptr),
        reader_(size_hint, sink, legacy_.get()),
        json_(reader_) {}

  void Feed(std::string_view plaintext) {
    if (plaintext.empty()) return;
    if (legacy_) legacy_->BeginPiece(plaintext);
    json_.Write(plaintext);
    if (legacy_) legacy_->EndPiece();
  }

  Result<SecurePayload> Finish() {
    Result<json::Kind> kind = json_.Finish();
    if (!kind.ok()) return kind.status();
    if (*kind == json::Kind::kNull) return SecurePayload{};
    if (*kind != json::Kind::kObject) {
      return Status::Error("payload is " + std::string(KindName(*kind)) + ", not an object");
    }
    return reader_.Finish();
  }

  Result<std::string> Text() { return legacy_->Take(); }

 private:
  std::unique_ptr<LegacyText> legacy_;
  PayloadReader reader_;
  json::FlatStream json_;
};

PayloadStream::PayloadStream(DataSink* sink, bool keep_text, size_t size_hint)
    : reader_(std::make_unique<Reader>(sink, keep_text, size_hint)) {}

PayloadStream::~PayloadStream() = default;

void PayloadStream::Feed(std::string_view plaintext) { reader_->Feed(plaintext); }

Result<SecurePayload> PayloadStream::Finish() { return reader_->Finish(); }

Result<std::string> PayloadStream::Text() { return reader_->Text(); }

}  // namespace tavrin::client
