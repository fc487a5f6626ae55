// Bytes and numbers for tests that look random but are drawn from a seed, so that a failing
// case comes out the same on the next run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace tavrin::testing {

// One stream of draws: each call goes on where the last one stopped.
class Pseudorandom {
 public:
  explicit Pseudorandom(uint32_t seed) : engine_(seed) {}

  // n bytes, every value from 0 to 255 alike.
  std::string Bytes(size_t n);

  // A number from 0 to bound - 1; bound must be at least 1.
  size_t Below(size_t bound);

 private:
  std::mt19937 engine_;
};

// n bytes from a fresh stream seeded with seed.
std::string PseudorandomBytes(size_t n, uint32_t seed);

}  // namespace tavrin::testing
