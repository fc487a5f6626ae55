// Payload unpacking of arbitrary plaintext, and packing of arbitrary names and bytes: a
// record that unpacks packs again to one that unpacks to the same bytes, a packed record
// always unpacks (the name exactly when it was valid UTF-8), and packing in place or
// predicting the size agrees with packing.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "client/payload.h"
#include "fuzz/fuzz_check.h"

using tavrin::client::PackPayload;
using tavrin::client::UnpackPayload;
using tavrin::fuzz::Check;
using tavrin::fuzz::IsUtf8;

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
  if (IsUtf8(name)) Check(back->Filename == name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto record = UnpackPayload(std::string_view(reinterpret_cast<const char*>(data), size));
  if (record.ok()) CheckRoundTrip(record->Filename, record->Data);

  FuzzedDataProvider provider(data, size);
  const std::string name = provider.ConsumeRandomLengthString(256);
  CheckRoundTrip(name, provider.ConsumeRemainingBytesAsString());
  return 0;
}
