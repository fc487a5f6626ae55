// The relay's configuration reader on arbitrary text: whatever it accepts is a
// configuration the relay can run on (a port, a storage path, a retention that parses),
// and whatever it refuses comes with a reason.
#include <cstdint>
#include <string_view>

#include "common/duration.h"
#include "fuzz/fuzz_check.h"
#include "server/config.h"

using tavrin::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const tavrin::server::Config base = tavrin::server::DefaultConfig();
  auto parsed = tavrin::server::ParseConfig(text, base);
  if (!parsed.ok()) {
    Check(!parsed.error().empty());
    return 0;
  }
  Check(!parsed->Port.empty());
  Check(!parsed->StoragePath.empty());
  Check(parsed->Retention > std::chrono::nanoseconds(0));
  // Reading the same text over the result changes nothing: every key it names is set.
  auto again = tavrin::server::ParseConfig(text, *parsed);
  Check(again.ok() && again->Port == parsed->Port && again->StoragePath == parsed->StoragePath &&
        again->MaxFileSize == parsed->MaxFileSize && again->Retention == parsed->Retention);
  return 0;
}
