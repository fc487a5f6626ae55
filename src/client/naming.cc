#include "client/naming.h"

namespace tavrin::client {

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

std::string OutputName(std::string_view filename) {
  size_t separator = filename.find_last_of("/\\");
  if (separator != std::string_view::npos) filename.remove_prefix(separator + 1);
  std::string name = "downloaded_";
  for (char c : filename) {
    unsigned char byte = static_cast<unsigned char>(c);
    name.push_back(byte < 0x20 || byte == 0x7f ? '_' : c);
  }
  return name;
}

}  // namespace tavrin::client
