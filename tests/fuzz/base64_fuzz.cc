// Base64 decoding of arbitrary text in both alphabets, checked against what decoding must
// keep: a refusal points inside the text, accepted text re-encodes to text that decodes to
// the same bytes, and any bytes survive a round trip. The streaming Decoder and Encoder, fed
// and read in pieces of 1 to 16 characters, and encoding in place, give exactly what the
// whole-text functions give.
#include <algorithm>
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

// The length of the next piece, 1 to 16, taken from the input so the fuzzer steers it.
size_t PieceLength(std::string_view input, size_t i) {
  return input.empty() ? 1 : 1 + static_cast<unsigned char>(input[i % input.size()]) % 16;
}

void CheckDecoderInPieces(std::string_view input, Alphabet alphabet) {
  tavrin::base64::Decoder decoder(alphabet);
  std::string out;
  for (size_t at = 0, i = 0; at < input.size(); ++i) {
    const std::string_view piece = input.substr(at, PieceLength(input, i));
    const size_t used = out.size();
    out.resize(used + tavrin::base64::MaxDecodedLength(piece.size()));
    out.resize(used + decoder.Feed(piece, out.data() + used));
    at += piece.size();
  }
  const tavrin::Status finished = decoder.Finish();
  auto whole = tavrin::base64::Decode(input, alphabet);
  Check(finished.ok() == whole.ok());
  if (whole.ok()) Check(out == *whole);
  if (!whole.ok()) Check(finished.message() == whole.error());
}

void CheckEncoders(std::string_view input, Alphabet alphabet) {
  const std::string expected = tavrin::base64::Encode(input, alphabet);
  tavrin::base64::Encoder encoder(input, alphabet);
  std::string pieces;
  for (size_t i = 0; !encoder.done(); ++i) {
    char buffer[16];
    const size_t n = encoder.Read(buffer, PieceLength(input, i));
    Check(n > 0);
    pieces.append(buffer, n);
  }
  Check(pieces == expected);
  // In place: the bytes sit at the end of the buffer the text fills.
  std::string buffer(expected.size(), '\0');
  std::copy(input.begin(), input.end(), buffer.end() - input.size());
  tavrin::base64::EncodeTo(buffer.data(),
                           std::string_view(buffer).substr(buffer.size() - input.size()), alphabet);
  Check(buffer == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckAlphabet(input, Alphabet::kStandard);
  CheckAlphabet(input, Alphabet::kUrlSafe);
  for (Alphabet alphabet : {Alphabet::kStandard, Alphabet::kUrlSafe}) {
    auto back = tavrin::base64::Decode(tavrin::base64::Encode(input, alphabet), alphabet);
    Check(back.ok() && *back == input);
    CheckDecoderInPieces(input, alphabet);
    CheckEncoders(input, alphabet);
  }
  return 0;
}
