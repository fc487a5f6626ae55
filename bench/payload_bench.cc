// Packing a 10 MiB file into the payload record and unpacking it again, and the whole of what
// `get` does to an item's text as it arrives; throughput counts the file's bytes.
#include <benchmark/benchmark.h>

#include "bench/bench_data.h"
#include "client/payload.h"
#include "crypto/envelope.h"
#include "crypto/envelope_opener.h"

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

// Takes the record's data and drops it, as a file write would take it.
class DroppingSink : public client::DataSink {
 public:
  void Restart() override {}
  void Append(std::string_view bytes) override { benchmark::DoNotOptimize(bytes.data()); }
  Status CopyFront(size_t, std::string&) override { return Status::Error("dropped"); }
};

// The envelope text of a 10 MiB file in 16 KiB pieces through decoding, decryption and the
// payload reader, the data handed to a sink: get's work per byte, without network or disk.
void BM_OpenInPieces(benchmark::State& state) {
  const std::string key = RandomBytes(32);
  const std::string text =
      *crypto::Encrypt(client::PackPayload("report.pdf", RandomBytes(kFileSize)), key);
  constexpr size_t kPiece = 16 * 1024;
  for (auto _ : state) {
    crypto::EnvelopeOpener opener(key);
    DroppingSink sink;
    client::PayloadStream payload(&sink, /*keep_text=*/true);
    for (size_t at = 0; at < text.size(); at += kPiece) {
      payload.Feed(opener.Feed(std::string_view(text).substr(at, kPiece)));
    }
    if (!opener.Finish().ok() || !payload.Finish().ok()) state.SkipWithError("opening failed");
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_OpenInPieces)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavrin::bench
