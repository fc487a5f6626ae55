// Bytes from the kernel's cryptographic random source, for whatever must not be guessed but is
// no key (item IDs): code that holds no secret need not link the sealing library for them.
#pragma once

#include <cstddef>

#include "common/status.h"

namespace tavrin {

// Fills `size` bytes at `out`, waiting for the source to be seeded if the system has only
// just started. Fails only when the kernel refuses (no getrandom, a bad address).
Status FillRandom(void* out, size_t size);

}  // namespace tavrin
