// Sealing and opening at openssl speed's 16 KiB block, so the figures sit beside its
// aes-256-gcm line, and at a whole 10 MiB file. The GCM-only rows show how much of the
// envelope's cost is the cipher and how much its base64 text.
#include <benchmark/benchmark.h>

#include "bench/bench_data.h"
#include "crypto/envelope.h"
#include "crypto/gcm.h"

namespace tavrin::bench {
namespace {

const std::string& Key() {
  static const std::string key = RandomBytes(32);
  return key;
}

void BM_Encrypt(benchmark::State& state) {
  const std::string data = RandomBytes(state.range(0));
  for (auto _ : state) {
    auto text = crypto::Encrypt(data, Key());
    if (!text.ok()) state.SkipWithError("sealing failed");
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_Encrypt)->Arg(kBlockSize)->Arg(kFileSize);

void BM_Decrypt(benchmark::State& state) {
  const std::string data = RandomBytes(state.range(0));
  const std::string text = *crypto::Encrypt(data, Key());
  for (auto _ : state) {
    auto opened = crypto::Decrypt(text, Key());
    if (!opened.ok()) state.SkipWithError("opening failed");
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_Decrypt)->Arg(kBlockSize)->Arg(kFileSize);

void BM_GcmSeal(benchmark::State& state) {
  const std::string data = RandomBytes(state.range(0));
  const std::string nonce(crypto::kNonceSize, '\x01');
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::SealWithNonce(data, Key(), nonce));
  }
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_GcmSeal)->Arg(kBlockSize);

void BM_GcmOpen(benchmark::State& state) {
  const std::string data = RandomBytes(state.range(0));
  const std::string sealed = *crypto::SealWithNonce(data, Key(), std::string(12, '\x01'));
  for (auto _ : state) {
    std::string copy = sealed;
    if (!crypto::OpenInPlace(copy, Key()).ok()) state.SkipWithError("opening failed");
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_GcmOpen)->Arg(kBlockSize);

}  // namespace
}  // namespace tavrin::bench
