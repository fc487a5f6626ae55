/*
 * Turns a send and a get into two linked runs of the client: the output of RunSend goes to DropIn,
 * and the ID and key found there go to RunGet. The transcript functions spell out the same
 * dialogue in full, so the labels in SendTranscript and the prefixes in DropIn must change
 * together.
 */
#include "support/drop_client.h"

namespace tavrin::testing {

ProcessOptions In(const TempDir& dir) {
  ProcessOptions options;
  options.cwd = dir.path().string();
  return options;
}

ProcessExit RunSend(const std::string& host, const std::string& file, ProcessOptions options,
                    const std::vector<std::string>& flags) {
  std::vector<std::string> args = {"send", "-file", file, "-host", host};
  args.insert(args.end(), flags.begin(), flags.end());
  return RunTavrin(args, std::move(options));
}

Drop DropIn(const std::string& send_output) {
  // The prefixes include their padding, two spaces after "ID:" and one after "KEY:", so the values
  // come out without leading blanks.
  return {LineAfter(send_output, "ID:  "), LineAfter(send_output, "KEY: ")};
}

ProcessExit RunGet(const std::string& host, const std::string& id, const std::string& key,
                   ProcessOptions options) {
  return RunTavrin({"get", "-id", id, "-key", key, "-host", host}, std::move(options));
}

std::string LineAfter(const std::string& out, std::string_view prefix) {
  for (size_t start = 0; start < out.size();) {
    size_t end = out.find('\n', start);
    // A last line without a newline still counts.
    if (end == std::string::npos) end = out.size();
    std::string_view line(out.data() + start, end - start);
    if (line.starts_with(prefix)) return std::string(line.substr(prefix.size()));
    start = end + 1;
  }
  return "";
}

std::string PatternedContent(size_t size) {
  std::string data(size, '\0');
  // i * 131 alone repeats every 256 bytes; i / 977 shifts the pattern, so byte 0 is 0 but byte
  // 1024 is 1.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + i / 977) % 256);
  return data;
}

std::string GetTranscript(std::string_view after_decrypting) {
  return "Connecting to Dead Drop...\n" + std::string(kFullBar) + "Decrypting... " +
         std::string(after_decrypting);
}

std::string SendTranscript(std::string_view base_name, std::string_view id, std::string_view key) {
  std::string bar(kFullBar);
  return "Reading " + std::string(base_name) + "...\nEncrypting... Done.\n" +
         "Uploading to Dead Drop...\n" + bar + bar +
         "\n[SECURE DROP CREATED]\nID:  " + std::string(id) + "\nKEY: " + std::string(key) +
         "\n\nTo retrieve:\ntavrin get -id " + std::string(id) + " -key " + std::string(key) + "\n";
}

}  // namespace tavrin::testing
