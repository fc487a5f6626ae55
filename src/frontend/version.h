// What `tavrin version` prints: the program's version and those of the libraries under it.
#pragma once

#include <string>

namespace tavrin::frontend {

// "tavrin <version>" on the first line, then one line each for OpenSSL and libcurl (as the
// running program finds them), Boost and the compiler (as the program was built).
std::string VersionText();

}  // namespace tavrin::frontend
