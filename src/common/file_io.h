// Whole reads and writes on descriptors and files, with failures that read like
// "open report.pdf: permission denied". Every loop over read(2) and write(2) that must not
// stop short lives here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/status.h"

namespace tavrin {

// Writes all of `data` to `fd`, retrying short and interrupted writes. Returns 0, or the
// errno of the write that failed (EIO for one that wrote nothing); what came before it may
// have been written.
[[nodiscard]] int WriteAll(int fd, std::string_view data);

// WriteAll with a failure named after `name`: "write <name>: <why>".
Status WriteWholeDescriptor(int fd, std::string_view name, std::string_view data);

// The whole content of the file at `path`, but never more than `limit` + 1 bytes: a caller
// that gets more than `limit` knows the file is over it (it grew, or it is a device or pipe
// that never ends) without reading on. The string has capacity for `spare` more bytes than
// the file's size when it was opened, for a caller that goes on to grow it in place.
Result<std::string> ReadWholeFile(const std::string& path, size_t limit, size_t spare = 0);

// The same for an open descriptor, read from where it stands to its end (or past `limit`);
// failures name it `name`. The descriptor stays open.
Result<std::string> ReadWholeDescriptor(int fd, std::string_view name, size_t limit,
                                        size_t spare = 0);

}  // namespace tavrin
