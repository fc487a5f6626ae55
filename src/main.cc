#include <cstdio>
#include <exception>

#include "frontend/front_end.h"

// The last resort of the error policy: failures are values everywhere below, so only what
// the language or a library throws on its own (an allocation that fails) can arrive here.
int main(int argc, char** argv) {
  try {
    return tavrin::frontend::Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavrin: unexpected failure: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "tavrin: unexpected failure\n");
  }
  return 1;
}
