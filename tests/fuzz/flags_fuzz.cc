// Arbitrary argument vectors (NUL-separated) through every flag set and the dispatch.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frontend/flag_set.h"
#include "frontend/front_end.h"

// Cuts the input at NUL bytes into arguments and runs the command line on them with roles that
// just return 0, so parsing and dispatch are exercised without starting a server or transferring
// anything.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words{"tavrin"};
  size_t start = 0;
  for (size_t i = 0; i <= input.size(); ++i) {
    // The end of input also closes a word, so empty input gives one empty argument.
    if (i == input.size() || input[i] == '\0') {
      words.push_back(input.substr(start, i - start));
      start = i + 1;
    }
  }
  std::vector<const char*> argv;
  // These pointers refer into words, which must not change from here on.
  for (const auto& w : words) argv.push_back(w.c_str());

  tavrin::frontend::Roles roles{
      .start = [](std::string_view) { return 0; },
      .send = [](std::string_view, std::string_view, bool) { return 0; },
      .get = [](std::string_view, std::string_view, std::string_view) { return 0; },
  };
  static std::FILE* sink = std::fopen("/dev/null", "w");
  int status = tavrin::frontend::Run(static_cast<int>(argv.size()), argv.data(), roles, sink, sink);
  if (status < 0 || status > 2) __builtin_trap();
  return 0;
}
