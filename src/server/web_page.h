// The browser page the relay serves when `web_page` is on: files from the repository's
// web/ folder, embedded in the binary at build time, and the headers every reply of the
// page carries.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavrin::server {

struct PageFile {
  std::string_view path;          // where the relay serves it: "/" or "/assets/<file name>"
  std::string_view content_type;  // the Content-Type value
  std::string_view body;
};

// Every embedded file (generated at build time from web/).
std::span<const PageFile> PageFiles();

// The embedded file served at a clean path, or nullptr.
const PageFile* FindPageFile(std::string_view path);

// The Content-Type of a page file, from its name's extension; "application/octet-stream"
// for one the page does not use.
constexpr std::string_view PageContentType(std::string_view file_name) {
  constexpr std::string_view kTypes[][2] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".svg", "image/svg+xml"},
  };
  for (const auto& [extension, type] : kTypes) {
    if (file_name.size() > extension.size() && file_name.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

// The header lines, each ending in CR LF, of every reply of the page: a policy that lets it
// load and talk to nothing but the relay itself, run no inline script or style, and be
// framed by no one. (That it leaks no address through a Referer is every reply's policy.)
// It keeps a window of its own, so a page that opened it cannot reach into it while it holds
// a key, and it turns off the devices and powers it never uses.
inline constexpr std::string_view kPageHeaders =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
    "img-src 'self'; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
    "form-action 'none'\r\n"
    "Cross-Origin-Opener-Policy: same-origin\r\n"
    "Permissions-Policy: accelerometer=(), autoplay=(), camera=(), display-capture=(), "
    "encrypted-media=(), fullscreen=(), geolocation=(), gyroscope=(), hid=(), "
    "magnetometer=(), microphone=(), midi=(), payment=(), picture-in-picture=(), "
    "publickey-credentials-get=(), screen-wake-lock=(), serial=(), usb=(), "
    "xr-spatial-tracking=()\r\n";

// What the relay tells its page of itself, so that the page refuses a file too large before
// uploading it and offers no lifetime beyond what the relay keeps.
struct PageLimits {
  uint64_t max_upload = 0;            // the largest upload body taken, in bytes
  std::chrono::seconds retention{0};  // the longest an item is kept
};

// `html` with the limits written into its <meta name="tavrin-limits" content=""> as
// "max_upload=<bytes> retention=<seconds>"; text without that tag comes back as it is.
std::string WithLimits(std::string_view html, const PageLimits& limits);

}  // namespace tavrin::server
