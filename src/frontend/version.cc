/*
 * Builds the version report by joining one line per component, each ended by a line feed. Boost
 * and compiler text comes from macros fixed at build time.
 */
#include "frontend/version.h"

#include <boost/version.hpp>

#include <algorithm>

#include "client/library_version.h"
#include "crypto/library_version.h"
#include "frontend/project_version.h"

namespace tavrin::frontend {
namespace {

std::string BoostVersion() {
  std::string version = BOOST_LIB_VERSION;  // "1_81"
  std::replace(version.begin(), version.end(), '_', '.');
  return "Boost " + version;
}

std::string CompilerVersion() {
#if defined(__clang__)
  // Clang defines __GNUC__ too, so it has to be tested first or it would be reported as GCC.
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "GCC " __VERSION__;
#else
  return "unknown compiler";
#endif
}

}  // namespace

std::string VersionText() {
  return std::string("tavrin ") + kProjectVersion + "\n" + crypto::OpenSslVersion() + "\n" +
         client::CurlVersion() + "\n" + BoostVersion() + "\n" + CompilerVersion() + "\n";
}

}  // namespace tavrin::frontend
