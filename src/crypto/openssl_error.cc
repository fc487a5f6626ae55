/*
 * Builds a Status from the caller's text and one queued OpenSSL error.
 */
#include "crypto/openssl_error.h"

#include <openssl/err.h>

namespace tavrin::crypto {

Status OpenSslError(std::string what) {
  if (unsigned long code = ERR_get_error(); code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    what += ": ";
    what += reason;
  }
  // ERR_get_error removed a single entry; one failed call can queue several.
  ERR_clear_error();
  return Status::Error(std::move(what));
}

}  // namespace tavrin::crypto
