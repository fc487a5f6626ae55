// Small helpers shared by the fuzz targets: a check that stops the fuzzer on a broken
// property.
#pragma once

namespace tavrin::fuzz {

inline void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace tavrin::fuzz
