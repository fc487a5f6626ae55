// The two client operations behind `tavrin send` and `tavrin get`. Each writes its whole
// dialogue to standard output and returns the process's exit status (0 or 1).
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "client/http_client.h"

namespace tavrin::client {

// What `send` may add to the plain dialogue; the defaults change nothing.
struct SendOptions {
  // The name the payload record carries; empty for the base name of the path, or
  // "stdin.txt" for standard input.
  std::string_view name = {};
  // How long the relay is asked to keep the item at most; none for its own retention.
  std::optional<std::chrono::seconds> expire_after = {};
  // Whether the last line printed is the item's browser link (client/link.h).
  bool print_link = false;
  HttpOptions http = {};  // tests shorten its stall limit
};

// Seals the file at `path`, or standard input for "-", and uploads it to
// server_url + "/upload".
int Send(std::string_view server_url, std::string_view path, const SendOptions& options = {});

// What `get` may do other than the plain dialogue; the defaults change nothing.
struct GetOptions {
  // Where the file goes, as OutputTarget::Choose reads it; empty for "downloaded_<name>" in
  // the current directory, "-" for standard output (the dialogue then goes to standard
  // error).
  std::string_view out = {};
  HttpOptions http = {};  // tests shorten its stall limit
};

// Downloads server_url + "/download/" + id, opens it with key_text and saves the file as
// `options.out` says (or prints legacy text). A key_text of "-" is read from standard input.
// The ID and the key are checked before the relay is asked.
int Get(std::string_view server_url, std::string_view id, std::string_view key_text,
        const GetOptions& options = {});

}  // namespace tavrin::client
