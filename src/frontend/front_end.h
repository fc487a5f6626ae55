// The program's entry: picks the role from the first argument, parses its flags and runs it.
#pragma once

namespace tavrin::frontend {

// Returns the process's exit status.
int Run(int argc, const char* const* argv);

}  // namespace tavrin::frontend
