/*
 * Copies OpenSSL's own version text into a string the caller owns.
 */
#include "crypto/library_version.h"

#include <openssl/crypto.h>

namespace tavrin::crypto {

std::string OpenSslVersion() { return OpenSSL_version(OPENSSL_VERSION); }

}  // namespace tavrin::crypto
