/*
 * Turns URL text into a RequestUrl, with libcurl's URL parser behind a few checks made by hand.
 * ParseRequestUrl looks for control characters and the scheme itself, and passes only http and
 * https texts to the parser; other schemes come back unparsed for CheckScheme to name.
 * ResolveLocation loads the base and then the location into one handle, and both functions read
 * the parser's result through FromHandle.
 */
#include "client/request_url.h"

#include <curl/curl.h>

#include <memory>

#include "common/escaping.h"

namespace tavrin::client {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Owns a string that curl_url_get allocated. The text stays null when that call was never reached,
// which curl_free accepts.
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The scheme before the first ":" when the text starts with one (a letter, then letters,
// digits, "+", "-" or "."); empty when it does not. Fails on a leading ":".
Result<std::string> LeadingScheme(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (IsLetter(c)) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::string();
      continue;
    }
    if (c != ':') return std::string();
    if (i == 0) return Status::Error("missing protocol scheme");
    return Lower(text.substr(0, i));
  }
  return std::string();
}

Result<RequestUrl> FromHandle(CURLU* handle) {
  CurlText url, scheme, host;
  if (curl_url_get(handle, CURLUPART_URL, &url.text, 0) != CURLUE_OK ||
      curl_url_get(handle, CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK ||
      curl_url_get(handle, CURLUPART_HOST, &host.text, 0) != CURLUE_OK) {
    return Status::Error("no host in URL");
  }
  return RequestUrl{url.text, Lower(scheme.text), host.text};
}

Status UrlStatus(CURLUcode code) {
  return code == CURLUE_OK ? Status() : Status::Error(Lower(curl_url_strerror(code)));
}

}  // namespace

Result<RequestUrl> ParseRequestUrl(std::string_view text) {
  for (char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xc3 is negative and would pass for a control
    // character.
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return Status::Error("invalid control character in URL");
  }
  Result<std::string> scheme = LeadingScheme(text);
  if (!scheme.ok()) return scheme.status();
  if (scheme->empty()) {
    // Without a "/", find gives npos and the whole text is the segment. "/a:b" has an empty first
    // segment, so its colon is allowed.
    std::string_view first_segment = text.substr(0, text.find('/'));
    if (first_segment.find(':') != std::string_view::npos) {
      return Status::Error("first path segment in URL cannot contain colon");
    }
  }
  // Returns before libcurl sees the text, as its parser refuses a scheme it does not support
  // unless a flag allows it.
  if (*scheme != "http" && *scheme != "https") {
    return RequestUrl{std::string(text), *scheme, ""};
  }
  UrlHandle handle(curl_url());
  Status parsed = UrlStatus(curl_url_set(handle.get(), CURLUPART_URL,
                                         PercentEscapeLoose(text).c_str(), CURLU_PATH_AS_IS));
  if (!parsed.ok()) return parsed;
  return FromHandle(handle.get());
}

Status CheckScheme(const RequestUrl& url) {
  if (url.scheme == "http" || url.scheme == "https") return Status();
  return Status::Error("unsupported protocol scheme \"" + url.scheme + "\"");
}

Result<RequestUrl> ResolveLocation(const RequestUrl& base, std::string_view location) {
  UrlHandle handle(curl_url());
  Status parsed =
      UrlStatus(curl_url_set(handle.get(), CURLUPART_URL, base.text.c_str(), CURLU_PATH_AS_IS));
  // Setting a URL on a handle that already holds one resolves it as a reference against that one.
  // The flag lets unsupported schemes through, so that CheckScheme can refuse them by name.
  if (parsed.ok()) {
    parsed = UrlStatus(curl_url_set(handle.get(), CURLUPART_URL, std::string(location).c_str(),
                                    CURLU_NON_SUPPORT_SCHEME));
  }
  Result<RequestUrl> resolved = parsed.ok() ? FromHandle(handle.get()) : Result<RequestUrl>(parsed);
  if (resolved.ok()) return resolved;
  return Status::Error("failed to parse Location header " + Quote(location) + ": " +
                       resolved.error());
}

Status CheckRedirect(const RequestUrl& from, const RequestUrl& to) {
  // The comparison relies on the schemes being lower case already. Leaving https for any other
  // scheme is refused, not just for http.
  if (from.scheme == "https" && to.scheme != "https") {
    return Status::Error("refused redirect from https to " + Quote(to.text) +
                         ": it would send the request in the clear");
  }
  return Status();
}

std::string RequestFailure(std::string_view op, std::string_view url,
                           std::string_view description) {
  std::string text(op);
  text += ' ';
  text += Quote(url);
  text += ": ";
  text += description;
  return text;
}

}  // namespace tavrin::client
