// The relay's routing, as pure functions over the request line: the canonical-path
// redirects, the two routes ("/upload" and everything below "/download/"), the fixed paths
// of the browser page, and the 404 for the rest. No I/O here, so every rule is checked by table in
// router_test.cc.
#pragma once

#include <string>
#include <string_view>

#include "common/escaping.h"

namespace tavrin::server {

enum class RouteKind {
  kBadRequest,  // the target is not a request target, or its path has a bad % escape
  kRedirect,    // 301 to Route::location; no handler runs
  kNotFound,    // 404 "404 page not found"
  kUpload,      // handleUpload
  kDownload,    // handleDownload with Route::encoded_id
  kPage,        // a file of the browser page, Route::page; 404 while the page is off
};

struct PageFile;

struct Route {
  RouteKind kind = RouteKind::kNotFound;
  std::string location;            // kRedirect: canonical path, then "?" and the query if any
  std::string_view encoded_id;     // kDownload: the path after "/download/", still %-encoded;
                                   // points into the target passed to RouteRequest
  const PageFile* page = nullptr;  // kPage: the embedded file
};

// Routes a request by its method and its request target as received (origin form "/p?q",
// absolute form "http://host/p?q", authority form for CONNECT, or "*"). The path is put in
// canonical form on its percent-encoded text, so encoded slashes and dots survive it; a
// CONNECT request skips that step.
Route RouteRequest(std::string_view method, std::string_view target);

// The canonical form of a rooted, percent-encoded path: repeated slashes collapsed, "."
// segments dropped, ".." segments resolved (never above the root), a trailing slash kept.
// The empty path becomes "/".
std::string CleanPath(std::string_view path);

// Decodes %XX escapes (common/escaping.h).
using ::tavrin::PercentDecode;

// Escapes text for HTML (common/escaping.h).
using ::tavrin::HtmlEscape;

// The body of a 301 reply to GET: a one-line link to the new location.
std::string RedirectBody(std::string_view location);

}  // namespace tavrin::server
