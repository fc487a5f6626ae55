// Whole-file reads and writes for the two ends of a transfer. Failures read like
// "open report.pdf: permission denied".
#pragma once

#include <string>
#include <string_view>

#include "common/status.h"

namespace tavrin::client {

// The whole content of the file at `path`, but never more than `limit` + 1 bytes: a caller
// that gets more than `limit` knows the file is over it (it grew, or it is a device or pipe
// that never ends) without reading on. The string has capacity for `spare` more bytes than
// the file's size when it was opened, for a caller that goes on to grow it in place.
Result<std::string> ReadWholeFile(const std::string& path, size_t limit, size_t spare = 0);

// Makes `path` a file holding exactly `data`: created with permission bits 0644 (before the
// file-creation mask) or replacing a file of that name. The bytes go to a temporary file in
// the same directory that is synced and then renamed over `path`, so a failed write leaves
// no partial file behind and an existing file untouched. SIGINT, SIGTERM and SIGHUP wait
// until the temporary file is renamed or removed. Failures name `path`, not the temporary
// file.
Status ReplaceFile(const std::string& path, std::string_view data);

}  // namespace tavrin::client
