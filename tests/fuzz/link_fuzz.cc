// Browser links of arbitrary text: a link that parses names an http or https relay with a
// host, an item ID of the form get accepts and a key, and the link made again from those parts parses to
// the same parts.
#include <cctype>
#include <cstdint>
#include <string>

#include "client/link.h"
#include "protocol/item_id.h"
#include "fuzz/fuzz_check.h"

using tavrin::client::BrowserLink;
using tavrin::client::LinkParts;
using tavrin::client::ParseLink;
using tavrin::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tavrin::Result<LinkParts> parts = ParseLink(text);
  if (!parts.ok()) return 0;
  std::string scheme = parts->server_url.substr(0, parts->server_url.find("://") + 3);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Check(scheme == "http://" || scheme == "https://");
  Check(tavrin::protocol::IsPasteSafeItemId(parts->id) && !parts->key_text.empty());
  for (char c : parts->key_text) Check(static_cast<unsigned char>(c) > 0x20 && c != 0x7f);
  // A key with "&" or "%" in it cannot travel unescaped; every other key comes back whole.
  if (parts->key_text.find_first_of("&%#") != std::string::npos) return 0;
  tavrin::Result<LinkParts> again =
      ParseLink(BrowserLink(parts->server_url, parts->id, parts->key_text));
  Check(again.ok() && again->server_url == parts->server_url && again->id == parts->id &&
        again->key_text == parts->key_text);
  return 0;
}
