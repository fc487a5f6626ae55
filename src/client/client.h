// The two client operations behind `tavrin send` and `tavrin get`. Each writes its whole
// dialogue to standard output and returns the process's exit status (0 or 1).
#pragma once

#include <string_view>

namespace tavrin::client {

// Seals the file at `path` and uploads it to server_url + "/upload". With print_link, the
// last line printed is the item's browser link (client/link.h).
int Send(std::string_view server_url, std::string_view path, bool print_link = false);

// Downloads server_url + "/download/" + id, opens it with key_text and saves the file as
// "downloaded_<name>" in the current directory (or prints legacy text).
int Get(std::string_view server_url, std::string_view id, std::string_view key_text);

}  // namespace tavrin::client
