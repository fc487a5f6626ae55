// File names that cross between the two ends: the base name the sender seals, and the name
// under which the retriever saves what it got.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin::client {

// The name length most file systems allow, for a caller that cannot ask its own.
inline constexpr size_t kCommonNameMax = 255;

// The final element of a slash-separated path, trailing slashes ignored: "dir/sub/a.txt" gives
// "a.txt", "a/" gives "a", "///" gives "/" and "" gives ".".
std::string BaseName(std::string_view path);

// "downloaded_" followed by the part of `filename` after its last "/" or "\", so the file always
// lands in the current directory. The name is printed and used on the retriever's machine, and
// the sender must not plant terminal control sequences or a misleading name there: every
// control character (C0, DEL, C1), every bidirectional control and every byte outside valid
// UTF-8 becomes "_". A name longer than `name_max` bytes is cut to it, keeping its extension.
std::string OutputName(std::string_view filename, size_t name_max = kCommonNameMax);

}  // namespace tavrin::client
