// The version of libcurl the running program uses, for `tavrin version`.
#pragma once

#include <string>

namespace tavrin::client {

// As libcurl reports it at run time: "libcurl 7.88.1".
std::string CurlVersion();

}  // namespace tavrin::client
