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

// The same for an open descriptor, read from where it stands to its end (or past `limit`);
// failures name it `name`. The descriptor stays open.
Result<std::string> ReadWholeDescriptor(int fd, std::string_view name, size_t limit,
                                        size_t spare = 0);

// Writes all of `data` to an open descriptor, retrying short writes; failures name it `name`.
Status WriteWholeDescriptor(int fd, std::string_view name, std::string_view data);

// Makes `path` a file holding exactly `data`: created with permission bits 0644 (before the
// file-creation mask) or replacing a file of that name. The bytes go to a temporary file in
// the same directory that is then renamed over `path`, so a failed write leaves no partial
// file behind and an existing file untouched. Failures name `path`, not the temporary file.
Status ReplaceFile(const std::string& path, std::string_view data);

}  // namespace tavrin::client
