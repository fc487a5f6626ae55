// The bodies of the relay's plain-text replies, shared by the listeners that give them.
#pragma once

#include <string_view>

#include "server/http/exchange.h"

namespace tavrin::server {

// Gives the fixed bodies of plain-text replies as views over string literals, which last as long
// as the program, and turns a fault met while reading a request into a status paired with its
// body.
inline constexpr std::string_view kBadRequest = "400 Bad Request\n";
inline constexpr std::string_view kHeaderTooLarge = "431 Request Header Fields Too Large\n";
inline constexpr std::string_view kTargetTooLong = "414 URI Too Long\n";
inline constexpr std::string_view kNotFound = "404 page not found\n";
inline constexpr std::string_view kMethodNotAllowed = "Method not allowed\n";
inline constexpr std::string_view kFileTooLarge = "File too large\n";
inline constexpr std::string_view kStorageError = "Storage error\n";
inline constexpr std::string_view kItemMissing = "File not found or already burnt\n";
inline constexpr std::string_view kReadError = "Read error\n";
inline constexpr std::string_view kStorageFull = "Storage full\n";
inline constexpr std::string_view kUnavailable = "Storage unavailable\n";
inline constexpr std::string_view kOtherSite = "Uploads from other sites are refused\n";
inline constexpr std::string_view kTooManyUploads = "Too many uploads\n";

// The answer to a request the session could not read.
inline http::TextReply FaultReply(http::Fault fault) {
  // With no default label, a compiler that checks switches can point out a new fault that has no
  // case here; until it gets one, such a value leaves the switch and is answered with 400.
  switch (fault) {
    case http::Fault::kHeadTooLarge:
      return {431, kHeaderTooLarge};
    case http::Fault::kTargetTooLong:
      return {414, kTargetTooLong};
    case http::Fault::kMalformed:
      break;
  }
  return {400, kBadRequest};
}

}  // namespace tavrin::server
