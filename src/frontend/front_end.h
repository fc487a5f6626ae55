// The program's entry: picks the role from the first argument, parses that role's flags,
// checks the ones it cannot do without, and runs it.
#pragma once

#include <cstdio>
#include <functional>
#include <string_view>

namespace tavrin::frontend {

// The three operations a run can end in; each returns the process's exit status.
struct Roles {
  std::function<int(std::string_view config_path)> start;
  // link: also print the item's browser link.
  std::function<int(std::string_view server_url, std::string_view path, bool link)> send;
  std::function<int(std::string_view server_url, std::string_view id, std::string_view key)> get;
};

// The relay and the client of this program.
Roles DefaultRoles();

// Runs the command line argv[0..argc). Usage and dialogue go to `out`, flag diagnostics to
// `err`. Returns the exit status: 0, 1 for the program's own errors, 2 for flag errors.
int Run(int argc, const char* const* argv, const Roles& roles = DefaultRoles(),
        std::FILE* out = stdout, std::FILE* err = stderr);

// The usage text of the whole program.
void printHelp(std::FILE* out);

}  // namespace tavrin::frontend
