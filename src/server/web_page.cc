#include "server/web_page.h"

#include <algorithm>

namespace tavrin::server {

const PageFile* FindPageFile(std::string_view path) {
  std::span<const PageFile> files = PageFiles();
  auto found = std::find_if(files.begin(), files.end(),
                            [path](const PageFile& file) { return file.path == path; });
  return found == files.end() ? nullptr : &*found;
}

}  // namespace tavrin::server
