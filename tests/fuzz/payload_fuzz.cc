// Payload unpacking of arbitrary plaintext, and packing of arbitrary names and bytes: a
// record that unpacks packs again to one that unpacks to the same bytes, a packed record
// always unpacks (the name exactly when it was valid UTF-8), and packing in place or
// predicting the size agrees with packing. Read in pieces, any plaintext gives what the
// one-shot reader gives, and one that is no record comes back whole.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "client/payload.h"
#include "common/escaping.h"
#include "fuzz/fuzz_check.h"

using tavrin::IsValidUtf8;
using tavrin::Status;
using tavrin::client::PackPayload;
using tavrin::client::UnpackPayload;
using tavrin::fuzz::Check;

namespace {

void CheckRoundTrip(const std::string& name, const std::string& bytes) {
  const std::string packed = PackPayload(name, bytes);
  Check(packed.size() == tavrin::client::PackedPayloadSize(name, bytes.size()));
  // Packing where the bytes lie, with or without room reserved, writes the same record.
  for (size_t reserve : {size_t{0}, packed.size() + 28}) {
    std::string buffer = bytes;
    buffer.reserve(reserve);
    Check(tavrin::client::PackPayloadInPlace(name, std::move(buffer), 28) == packed);
  }
  auto back = UnpackPayload(packed);
  Check(back.ok() && back->Data == bytes);
  if (IsValidUtf8(name)) Check(back->Filename == name);
}

class StringSink : public tavrin::client::DataSink {
 public:
  void Restart() override { data.clear(); }
  void Append(std::string_view bytes) override { data.append(bytes); }
  Status CopyFront(size_t size, std::string& out) override {
    out.append(data.substr(0, size));
    return Status();
  }
  std::string data;
};

// The plaintext cut into pieces whose lengths come from the text itself.
void CheckInPieces(std::string_view plaintext) {
  StringSink whole_sink;
  auto expected = tavrin::client::UnpackPayload(plaintext, &whole_sink);
  StringSink sink;
  tavrin::client::PayloadStream stream(&sink, /*keep_text=*/true);
  for (size_t at = 0, step = 1; at < plaintext.size(); at += step) {
    step = 1 + static_cast<unsigned char>(plaintext[at]) % 13;
    stream.Feed(plaintext.substr(at, step));
  }
  auto got = stream.Finish();
  Check(got.ok() == expected.ok());
  if (!expected.ok()) {
    Check(got.error() == expected.error());
    auto text = stream.Text();
    Check(text.ok() && *text == plaintext);
    return;
  }
  Check(got->Filename == expected->Filename && sink.data == whole_sink.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view plaintext(reinterpret_cast<const char*>(data), size);
  auto record = UnpackPayload(plaintext);
  if (record.ok()) CheckRoundTrip(record->Filename, record->Data);
  CheckInPieces(plaintext);

  FuzzedDataProvider provider(data, size);
  const std::string name = provider.ConsumeRandomLengthString(256);
  CheckRoundTrip(name, provider.ConsumeRemainingBytesAsString());
  return 0;
}
