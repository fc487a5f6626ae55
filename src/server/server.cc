#include "server/server.h"

#include <cstdio>

namespace tavrin::server {

int Start(std::string_view) {
  std::puts("server: not built yet");
  return 1;
}

}  // namespace tavrin::server
