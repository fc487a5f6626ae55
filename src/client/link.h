// The browser link of an item: the relay's base URL, "/", and a fragment holding the item ID
// and the key text. Browsers never send the fragment to the relay, so the key stays between
// the two people even when the link is opened in the relay's page.
#pragma once

#include <string>
#include <string_view>

#include "common/status.h"
#include "crypto/envelope.h"

namespace tavrin::client {

// server_url + "/#id=" + id + "&key=" + key_text.
std::string BrowserLink(std::string_view server_url, std::string_view id,
                        std::string_view key_text);

struct LinkParts {
  std::string server_url;  // scheme, host, port and path of the link, no trailing "/"
  std::string id;
  std::string key_text;
};

// Takes a browser link apart. Whitespace around it is ignored. Fails, with a message that
// says what is wrong, unless the link is http or https with a host, holds no other
// whitespace or control character, and its fragment names a well-formed item ID ("id=")
// and a key ("key="), in either order; %XX escapes in the two values are decoded.
Result<LinkParts> ParseLink(std::string_view link);

// Reads a link from `fd` as key text is read (ReadSecretLine: "Link: " asked on a terminal,
// the typing hidden, the process protected first): its first line, which may be at most
// kMaxLinkLength bytes long. The link holds the key, so it is wiped when it goes.
inline constexpr size_t kMaxLinkLength = 4096;
Result<crypto::SecretBytes> ReadLink(int fd);

}  // namespace tavrin::client
