#include "server/router.h"

#include <vector>

#include "common/escaping.h"
#include "protocol/exchange.h"
#include "server/web_page.h"

namespace tavrin::server {
namespace {

using protocol::kUploadPath;
constexpr std::string_view kDownloadPrefix = protocol::kDownloadPath;
// The download prefix without its final slash, which is redirected to the page.
constexpr std::string_view kDownloadPath = kDownloadPrefix.substr(0, kDownloadPrefix.size() - 1);

bool HasValidEscapes(std::string_view text) {
  for (size_t i = text.find('%'); i != std::string_view::npos; i = text.find('%', i + 3)) {
    if (EscapedByte(text, i) < 0) return false;
  }
  return true;
}

// Whether CleanPath would hand the path back unchanged; spares the common request an
// allocation.
bool IsClean(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    bool last = end == path.size();
    if (segment.empty() && !last) return false;  // "//"
    if (segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

bool IsSchemeChar(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

struct SplitTarget {
  bool ok = false;
  std::string_view path;
  std::string_view query;
};

// The path and query of an absolute-form target ("http://host/p?q", or "http:/p" without
// an authority); the authority plays no part in routing.
SplitTarget SplitAbsolute(std::string_view target) {
  size_t colon = target.find(':');
  if (colon == 0 || colon == std::string_view::npos) return {};
  for (size_t i = 0; i < colon; ++i) {
    if (!IsSchemeChar(target[i], i == 0)) return {};
  }
  std::string_view rest = target.substr(colon + 1);
  if (rest.empty() || rest[0] != '/') return {};
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    size_t path_start = rest.find_first_of("/?");
    if (path_start == std::string_view::npos) return {true, {}, {}};
    rest.remove_prefix(path_start);
  }
  size_t question = rest.find('?');
  if (question == std::string_view::npos) return {true, rest, {}};
  return {true, rest.substr(0, question), rest.substr(question + 1)};
}

SplitTarget Split(std::string_view method, std::string_view target) {
  if (!target.empty() && target[0] == '/') {
    size_t question = target.find('?');
    if (question == std::string_view::npos) return {true, target, {}};
    return {true, target.substr(0, question), target.substr(question + 1)};
  }
  if (method == "CONNECT") return {true, {}, {}};  // authority form: no path at all
  if (target == "*") return {true, target, {}};
  return SplitAbsolute(target);
}

// Whether a byte may stand for itself in the path or query of a Location: the characters
// RFC 3986 allows there, with "%" only as the start of an escape. Everything else (a
// backslash, which browsers read as a slash; controls; spaces; bytes of 0x80 and above)
// is escaped, so that no redirect can point away from this relay.
bool StandsForItself(std::string_view text, size_t i, bool in_query) {
  const char c = text[i];
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (c == '%') return EscapedByte(text, i) >= 0;
  if (c == '?') return in_query;
  return std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos;
}

void AppendForLocation(std::string_view text, bool in_query, std::string* out) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < text.size(); ++i) {
    if (StandsForItself(text, i, in_query)) {
      out->push_back(text[i]);
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    out->push_back('%');
    out->push_back(kHex[byte >> 4]);
    out->push_back(kHex[byte & 0x0f]);
  }
}

Route Redirect(std::string_view path, std::string_view query) {
  Route route;
  route.kind = RouteKind::kRedirect;
  route.location.reserve(path.size() + 1 + query.size());
  AppendForLocation(path, false, &route.location);
  if (!query.empty()) {
    route.location.push_back('?');
    AppendForLocation(query, true, &route.location);
  }
  return route;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string clean;
  for (std::string_view segment : segments) clean.append("/").append(segment);
  if (clean.empty()) return "/";
  if (path.back() == '/') clean.push_back('/');
  return clean;
}

Route RouteRequest(std::string_view method, std::string_view target) {
  SplitTarget split = Split(method, target);
  if (!split.ok || !HasValidEscapes(split.path)) return {RouteKind::kBadRequest, {}, {}};
  std::string_view path = split.path;
  if (method != "CONNECT" && !IsClean(path)) return Redirect(CleanPath(path), split.query);

  if (path == kUploadPath) return {RouteKind::kUpload, {}, {}};
  if (path.substr(0, kDownloadPrefix.size()) == kDownloadPrefix) {
    return {RouteKind::kDownload, {}, path.substr(kDownloadPrefix.size())};
  }
  if (path == kDownloadPath) return Redirect(kDownloadPrefix, split.query);
  if (const PageFile* page = FindPageFile(path)) return {RouteKind::kPage, {}, {}, page};
  return {RouteKind::kNotFound, {}, {}};
}

std::string RedirectBody(std::string_view location) {
  return "<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n";
}

}  // namespace tavrin::server
