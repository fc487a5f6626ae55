/*
 * Both operations print one line to standard output and return 1, the failing exit status.
 */
#include "client/client.h"

#include <cstdio>

namespace tavrin::client {

int Send(std::string_view, std::string_view) {
  std::puts("send: not built yet");
  return 1;
}

int Get(std::string_view, std::string_view, std::string_view) {
  std::puts("get: not built yet");
  return 1;
}

}  // namespace tavrin::client
