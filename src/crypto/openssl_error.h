// OpenSSL reports why a call failed through a per-thread error queue; this turns the queue's
// oldest entry into tavrin's error value. Internal to src/crypto.
#pragma once

#include <string>

#include "common/status.h"

namespace tavrin::crypto {

// "<what>: <OpenSSL's reason>", or just what when the queue is empty. Empties the queue so
// that stale entries never explain a later failure.
Status OpenSslError(std::string what);

}  // namespace tavrin::crypto
