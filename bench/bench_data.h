// Inputs shared by the micro-benchmarks: the sizes the figures are quoted at, and
// incompressible bytes to run over.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace tavrin::bench {

inline constexpr size_t kFileSize = 10 * 1024 * 1024;  // the largest file send accepts
inline constexpr size_t kBlockSize = 16 * 1024;        // openssl speed's largest block

// The same pseudo-random bytes on every run.
inline std::string RandomBytes(size_t n) {
  std::mt19937_64 engine(n);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(engine());
  return bytes;
}

}  // namespace tavrin::bench
