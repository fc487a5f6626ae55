// Turns errno into the message texts tavrin shows for failed file operations:
// "stat report.pdf: no such file or directory".
#pragma once

#include <string>
#include <string_view>

#include "common/status.h"

namespace tavrin {

// The system's description of an errno value, lower-cased as users see it in tavrin's
// messages ("no such file or directory", "permission denied").
std::string ErrnoText(int error_number);

// "<op> <path>: <description>", for example "open x.txt: permission denied".
Status FileError(std::string_view op, std::string_view path, int error_number);

}  // namespace tavrin
