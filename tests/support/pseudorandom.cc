/*
 * Draws from one shared engine, so the order and size of earlier calls decide what later ones
 * return.
 */
#include "support/pseudorandom.h"

namespace tavrin::testing {

std::string Pseudorandom::Bytes(size_t n) {
  std::string bytes(n, '\0');
  // One draw per byte, keeping its low 8 bits.
  for (char& c : bytes) c = static_cast<char>(engine_());
  return bytes;
}

size_t Pseudorandom::Below(size_t bound) { return engine_() % bound; }

std::string PseudorandomBytes(size_t n, uint32_t seed) { return Pseudorandom(seed).Bytes(n); }

}  // namespace tavrin::testing
