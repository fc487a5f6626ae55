// Duration text on arbitrary input: a leading "+" changes nothing, a leading "-" negates,
// and a refusal says what it refused.
#include <chrono>
#include <cstdint>
#include <string>

#include "common/duration.h"
#include "fuzz/fuzz_check.h"

using tavrin::ParseDuration;
using tavrin::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto parsed = ParseDuration(text);
  if (!parsed.ok()) {
    Check(parsed.error().find("duration ") != std::string::npos);
    return 0;
  }
  if (text.empty() || text[0] == '+' || text[0] == '-') return 0;
  auto plus = ParseDuration("+" + text);
  Check(plus.ok() && *plus == *parsed);
  auto minus = ParseDuration("-" + text);
  Check(minus.ok() && *minus == -*parsed);
  return 0;
}
