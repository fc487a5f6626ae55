/*
 * Builds browser links and takes them apart again. ParseLink trims the text, refuses whitespace
 * and control characters inside it, then splits off the scheme, the host and the path, and hands
 * what follows the first "#" to ReadFragment, which decodes and checks the ID and the key. The
 * first step that fails decides the error message, so reordering the steps changes what the user
 * is told. ReadLink only reads the line; parsing it is a separate call.
 */
#include "client/link.h"

#include <cctype>

#include "client/key_input.h"
#include "common/escaping.h"
#include "protocol/item_id.h"

namespace tavrin::client {
namespace {

constexpr std::string_view kWhitespace = " \t\r\n\f\v";

std::string_view Trim(std::string_view text) {
  size_t start = text.find_first_not_of(kWhitespace);
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(kWhitespace);
  return text.substr(start, end - start + 1);
}

bool HasControlOrSpace(std::string_view text) {
  for (char c : text) {
    // Without the cast, a platform with signed char would see bytes from 0x80 up as negative and
    // refuse non-ASCII text as control characters.
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return true;
  }
  return false;
}

// "http" or "https" from the start of the link, lower-cased, and the rest after "://".
bool SplitScheme(std::string_view link, std::string* scheme, std::string_view* rest) {
  size_t colon = link.find("://");
  if (colon == std::string_view::npos) return false;
  scheme->clear();
  for (char c : link.substr(0, colon)) {
    scheme->push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  *rest = link.substr(colon + 3);
  return *scheme == "http" || *scheme == "https";
}

// Reads the "id" and "key" fields of the fragment into parts.
Status ReadFragment(std::string_view fragment, LinkParts* parts) {
  while (!fragment.empty()) {
    size_t amp = fragment.find('&');
    std::string_view field = fragment.substr(0, amp);
    fragment = amp == std::string_view::npos ? std::string_view() : fragment.substr(amp + 1);
    // Only the first "=" separates, so "key=k=" gives the value "k=" and base64 padding survives.
    // A field without "=", or with another name, is skipped.
    size_t eq = field.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = field.substr(0, eq);
    std::string* target = name == "id" ? &parts->id : name == "key" ? &parts->key_text : nullptr;
    if (target != nullptr && !PercentDecode(field.substr(eq + 1), target)) {
      return Status::Error("the link's " + std::string(name) + " has a broken % escape");
    }
    // ParseLink checked the raw text, where "%20" or "%1b" is still harmless-looking characters;
    // only the decoded value shows the space or escape.
    if (target != nullptr && HasControlOrSpace(*target)) {
      return Status::Error("the link's " + std::string(name) +
                           " holds spaces or control characters");
    }
  }
  if (parts->id.empty() || parts->key_text.empty()) {
    return Status::Error("the link needs both an ID and a key after its \"#\"");
  }
  if (!protocol::IsPasteSafeItemId(parts->id))
    return Status::Error("the link's ID is not an item ID");
  return Status();
}

}  // namespace

std::string BrowserLink(std::string_view server_url, std::string_view id,
                        std::string_view key_text) {
  std::string link(server_url);
  // The ID and key text go in unescaped, so they must hold no "&" or "%", which ReadFragment would
  // take as a separator or an escape.
  link.append("/#id=").append(id).append("&key=").append(key_text);
  return link;
}

Result<LinkParts> ParseLink(std::string_view text) {
  std::string_view link = Trim(text);
  if (link.empty()) return Status::Error("the link is empty");
  if (HasControlOrSpace(link)) return Status::Error("the link holds spaces or control characters");
  std::string scheme;
  std::string_view rest;
  if (!SplitScheme(link, &scheme, &rest)) {
    return Status::Error("the link must begin with http:// or https://");
  }
  // With none of "/?#" present the search gives npos and the whole rest is the host: "h:1/#id=a"
  // gives "h:1".
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) {
    return Status::Error("the link must name the relay's host (and no user name)");
  }
  size_t hash = rest.find('#');
  if (hash == std::string_view::npos) {
    return Status::Error("the link needs both an ID and a key after its \"#\"");
  }
  // The relay may live under a path (behind a proxy that forwards "/drop/" to it): its
  // base is the path before the query or fragment, without the "/" the page's link adds.
  std::string_view path = rest.substr(authority.size());
  // "/a/b//?x=1" becomes "/a/b//" here and "/a/b" after the loop; a lone "/" becomes empty.
  path = path.substr(0, path.find_first_of("?#"));
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  LinkParts parts;
  parts.server_url = scheme + "://" + std::string(authority) + std::string(path);
  if (Status read = ReadFragment(rest.substr(hash + 1), &parts); !read.ok()) return read;
  return parts;
}

Result<crypto::SecretBytes> ReadLink(int fd) {
  return ReadSecretLine(fd, SecretLineForm{"Link: ", "link", kMaxLinkLength});
}

}  // namespace tavrin::client
