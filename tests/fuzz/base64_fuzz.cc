// Base64 decoding of arbitrary text in both alphabets, checked against what decoding must
// keep: a refusal points inside the text, accepted text re-encodes to text that decodes to
// the same bytes, and any bytes survive a round trip.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/base64.h"
#include "fuzz/fuzz_check.h"

namespace {

using tavrin::base64::Alphabet;
using tavrin::fuzz::Check;

void CheckAlphabet(std::string_view input, Alphabet alphabet) {
  auto decoded = tavrin::base64::Decode(input, alphabet);
  if (!decoded.ok()) {
    // "illegal base64 data at input byte N" with N within the text (N == size: it ended
    // inside a quantum).
    constexpr std::string_view kPrefix = "illegal base64 data at input byte ";
    Check(decoded.error().starts_with(kPrefix));
    Check(std::stoull(decoded.error().substr(kPrefix.size())) <= input.size());
    return;
  }
  size_t clean = 0;
  for (char c : input) clean += c != '\n' && c != '\r';
  Check(clean % 4 == 0);
  Check(decoded->size() <= clean / 4 * 3);
  // Leftover low bits may differ, so compare bytes, not text.
  const std::string again = tavrin::base64::Encode(*decoded, alphabet);
  Check(again.size() == clean);
  auto redecoded = tavrin::base64::Decode(again, alphabet);
  Check(redecoded.ok() && *redecoded == *decoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckAlphabet(input, Alphabet::kStandard);
  CheckAlphabet(input, Alphabet::kUrlSafe);
  for (Alphabet alphabet : {Alphabet::kStandard, Alphabet::kUrlSafe}) {
    auto back = tavrin::base64::Decode(tavrin::base64::Encode(input, alphabet), alphabet);
    Check(back.ok() && *back == input);
  }
  return 0;
}
