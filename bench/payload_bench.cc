// Packing a 10 MiB file into the payload record and unpacking it again; throughput counts
// the file's bytes.
#include <benchmark/benchmark.h>

#include "bench/bench_data.h"
#include "client/payload.h"

namespace tavrin::bench {
namespace {

void BM_PackPayload(benchmark::State& state) {
  const std::string data = RandomBytes(kFileSize);
  for (auto _ : state) {
    benchmark::DoNotOptimize(client::PackPayload("report.pdf", data));
  }
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_PackPayload)->Unit(benchmark::kMillisecond);

void BM_UnpackPayload(benchmark::State& state) {
  const std::string data = RandomBytes(kFileSize);
  const std::string record = client::PackPayload("report.pdf", data);
  for (auto _ : state) {
    auto payload = client::UnpackPayload(record);
    if (!payload.ok()) state.SkipWithError("unpacking failed");
    benchmark::DoNotOptimize(payload);
  }
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_UnpackPayload)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavrin::bench
