// The version of the OpenSSL library the running program uses, for `tavrin version`.
#pragma once

#include <string>

namespace tavrin::crypto {

// As OpenSSL names itself at run time: "OpenSSL 3.0.11 19 Sep 2023".
std::string OpenSslVersion();

}  // namespace tavrin::crypto
