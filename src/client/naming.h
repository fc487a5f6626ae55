// File names and item IDs that cross between the two ends: the base name the sender seals,
// the name under which the retriever saves what it got, and the IDs the relay hands out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin::client {

// The longest item ID the client accepts.
inline constexpr size_t kMaxItemIdLength = 128;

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

// Whether `id` can be an item ID: 1 to kMaxItemIdLength characters, each a letter, a digit,
// "-", ".", "_" or "~" (the URL-unreserved set). Every ID a relay makes is one; anything else
// could carry shell or terminal syntax into the line the user pastes.
bool IsItemId(std::string_view id);

}  // namespace tavrin::client
