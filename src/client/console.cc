#include "client/console.h"

#include <cstdio>

namespace tavrin::client {

void Say(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int Fail(std::string_view line) {
  Say(line);
  return 1;
}

}  // namespace tavrin::client
