#include "frontend/front_end.h"

namespace tavrin::frontend {

int Run(int, const char* const*) { return 1; }

}  // namespace tavrin::frontend
