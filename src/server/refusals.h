// The texts with which the relay turns away a request it cannot read or a connection it
// cannot serve, shared by its handlers and its listener.
#pragma once

#include <string_view>

namespace tavrin::server {

inline constexpr std::string_view kBadRequest = "400 Bad Request\n";
inline constexpr std::string_view kHeaderTooLarge = "431 Request Header Fields Too Large\n";
inline constexpr std::string_view kTargetTooLong = "414 URI Too Long\n";
// Past the connection caps, or when the buffer budget has no room for one more request.
inline constexpr std::string_view kTooManyConnections = "Too many connections\n";

}  // namespace tavrin::server
