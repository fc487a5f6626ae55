// File names that cross between the two ends: the base name the sender seals and the name
// under which the retriever saves what it got.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::client {

// The final element of a slash-separated path, trailing slashes ignored: "dir/sub/a.txt" gives
// "a.txt", "a/" gives "a", "///" gives "/" and "" gives ".".
std::string BaseName(std::string_view path);

// "downloaded_" followed by the part of `filename` after its last "/" or "\", so the file always
// lands in the current directory. Bytes below 0x20 and 0x7f become "_": the name is printed and
// used on the retriever's machine, and the sender must not plant terminal control sequences there.
std::string OutputName(std::string_view filename);

}  // namespace tavrin::client
