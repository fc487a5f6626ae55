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

}  // namespace
}  // namespace tavrin::bench
