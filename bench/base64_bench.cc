// Base64 over a whole file's worth of bytes, in the alphabets the payload record (standard)
// and the envelope text (URL-safe) use.
#include <benchmark/benchmark.h>

#include "bench/bench_data.h"
#include "common/base64.h"

namespace tavrin::bench {
namespace {

void BM_Base64Encode(benchmark::State& state) {
  const std::string bytes = RandomBytes(kFileSize);
  for (auto _ : state) {
    benchmark::DoNotOptimize(base64::Encode(bytes, base64::Alphabet::kUrlSafe));
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond);

// Throughput counts the decoded bytes, so encode and decode figures compare alike.
void BM_Base64Decode(benchmark::State& state) {
  const std::string bytes = RandomBytes(kFileSize);
  const std::string text = base64::Encode(bytes, base64::Alphabet::kStandard);
  for (auto _ : state) {
    auto decoded = base64::Decode(text, base64::Alphabet::kStandard);
    if (!decoded.ok()) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond);

// The decoder as a download drives it: pieces of 16 KiB into one reused buffer, so the figure
// is the decoding itself, without allocating or first touching the output's memory.
void BM_Base64DecodePieces(benchmark::State& state) {
  const std::string bytes = RandomBytes(kFileSize);
  const std::string text = base64::Encode(bytes, base64::Alphabet::kUrlSafe);
  constexpr size_t kPiece = 16 * 1024;
  std::string out(base64::MaxDecodedLength(kPiece), '\0');
  for (auto _ : state) {
    base64::Decoder decoder(base64::Alphabet::kUrlSafe);
    for (size_t at = 0; at < text.size(); at += kPiece) {
      benchmark::DoNotOptimize(decoder.Feed(std::string_view(text).substr(at, kPiece), out.data()));
    }
    if (!decoder.Finish().ok()) state.SkipWithError("decoding failed");
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_Base64DecodePieces)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavrin::bench
