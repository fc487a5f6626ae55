// Runs `tavrin send` and `tavrin get` as a user would, for black-box tests of the client.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace tavrin::testing {

// The progress line at 100%, as drawn when a read brings the count to the total.
inline constexpr std::string_view kFullBar =
    "\r\x1b[36mProgress: [====================] 100.00%\x1b[0m\n";

// What `send` printed for the receiver: the item ID and the key text.
struct Drop {
  std::string id;
  std::string key;
};

// Options that run a client in `dir`, where `get` saves what it receives.
ProcessOptions In(const TempDir& dir);

// `tavrin send -file <file> -host <host>` and any more flags, run with the given working
// directory and environment.
ProcessExit RunSend(const std::string& host, const std::string& file, ProcessOptions options,
                    const std::vector<std::string>& flags = {});

// The item ID and key a successful `send` printed.
Drop DropIn(const std::string& send_output);

// `tavrin get -id <id> -key <key> -host <host>`, likewise.
ProcessExit RunGet(const std::string& host, const std::string& id, const std::string& key,
                   ProcessOptions options);

// The rest of the first output line that starts with `prefix` ("KEY: "); empty when none does.
std::string LineAfter(const std::string& out, std::string_view prefix);

// size bytes whose values follow their position, so that a piece of a file that went missing
// or moved shows in the bytes that arrive.
std::string PatternedContent(size_t size);

// What `get` prints for an item that arrives in one progress read and is opened, with
// after_decrypting (what follows "Decrypting... ") at its end.
std::string GetTranscript(std::string_view after_decrypting);

// The whole dialogue of a successful send of a small file (one progress read).
std::string SendTranscript(std::string_view base_name, std::string_view id, std::string_view key);

}  // namespace tavrin::testing
