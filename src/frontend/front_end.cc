#include "frontend/front_end.h"

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/expiry.h"
#include "client/link.h"
#include "common/escaping.h"
#include "crypto/envelope.h"
#include "frontend/flag_set.h"
#include "frontend/project_version.h"
#include "frontend/version.h"
#include "server/server.h"

namespace tavrin::frontend {
namespace {

constexpr char kDefaultHost[] = "http://localhost:8080";
constexpr int kFlagErrorStatus = 2;

struct FlagSets {
  FlagSet server{"server"};
  FlagSet send{"send"};
  FlagSet get{"get"};
};

void DefineFlags(FlagSets& sets) {
  sets.server.Define("config", "tavrin.json", "Path to configuration file");
  sets.send.Define("file", "", "File path to send");
  sets.send.Define("host", kDefaultHost, "Tavrin Server URL");
  sets.send.Define("name", "", "Name to send the file under (default: its base name)", "name");
  sets.send.DefineSwitch("link", "Also print a link that opens the drop in a browser");
  sets.send.Define("expire", "", "Longest time the relay keeps the item, such as 10m or 168h",
                   "duration");
  sets.get.Define("id", "", "File ID");
  sets.get.Define("key", "", "Decryption Key");
  sets.get.Define("host", kDefaultHost, "Tavrin Server URL");
  sets.get.Define(
      "link", "",
      "Browser link of the drop, instead of -host, -id and -key (- reads it from standard input)");
  sets.get.Define("out", "", "Where to save: a directory, a file, or - for standard output",
                  "place");
}

void Write(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// Parses a subcommand's flags. Returns -1 when the run goes on, else the exit status after
// the diagnostic and listing (or the listing alone, for a request for help) were written.
int ParseFlags(FlagSet& flags, const std::vector<std::string_view>& args, std::FILE* err) {
  switch (flags.Parse(args)) {
    case FlagSet::Outcome::kParsed:
      return -1;
    case FlagSet::Outcome::kHelp:
      Write(err, flags.Listing());
      return 0;
    case FlagSet::Outcome::kError:
      Write(err, flags.message() + "\n" + flags.Listing());
      return kFlagErrorStatus;
  }
  return kFlagErrorStatus;
}

// The send options the flags ask for. Returns -1 when the run goes on, else the exit status
// of a flag error, reported as the flag parser reports its own.
int ReadSendOptions(const FlagSet& flags, client::SendOptions& options, std::FILE* err) {
  options.name = flags.Value("name");
  // Given but empty (an unset variable in a script) is no duration either: ignoring it would
  // keep the item for the relay's whole retention.
  if (!flags.Given("expire")) return -1;
  const std::string& expire = flags.Value("expire");
  Result<std::chrono::seconds> after = client::ParseExpiry(expire);
  if (!after.ok()) {
    Write(err, "invalid value " + Quote(expire) + " for flag -expire: " + after.error() + "\n" +
                   flags.Listing());
    return kFlagErrorStatus;
  }
  options.expire_after = *after;
  return -1;
}

bool IsVersionRequest(std::string_view command) {
  return command == "version" || command == "-version" || command == "--version";
}

// `get -link`: the relay, the ID and the key all come from the link.
int GetByLink(const FlagSet& flags, const Roles& roles, std::FILE* out) {
  if (flags.Given("host") || flags.Given("id") || flags.Given("key")) {
    Write(out, "Error: -link takes the place of -host, -id and -key\n");
    return 1;
  }
  // Read like typed key text: the link holds the key.
  Result<crypto::SecretBytes> text = crypto::SecretBytes(std::string(flags.Value("link")));
  if (flags.Value("link") == "-") text = client::ReadLink(STDIN_FILENO);
  Result<client::LinkParts> link =
      text.ok() ? client::ParseLink(text->view()) : Result<client::LinkParts>(text.status());
  if (!link.ok()) {
    Write(out, "Error: Invalid link: " + link.error() + "\n");
    return 1;
  }
  int status = roles.get(link->server_url, link->id, link->key_text,
                         client::GetOptions{.out = flags.Value("out")});
  crypto::Cleanse(link->key_text);
  return status;
}

}  // namespace

// The fixed part of each line names the flags it must; every other flag of the set follows it,
// so a new flag shows without anyone remembering to add it.
void printHelp(std::FILE* out) {
  FlagSets sets;
  DefineFlags(sets);
  const std::vector<std::string_view> by_id = {"id", "key", "host", "link"};
  Write(out,
        "Tavrin - Zero Knowledge Dead Drop\nUsage:\n" +
            sets.server.Synopsis("  tavrin server [-config path/to/tavrin.json]", {"config"}) +
            "\n" +
            sets.send.Synopsis("  tavrin send -file <path> [-host http://...]", {"file", "host"}) +
            "\n" + sets.get.Synopsis("  tavrin get -id <ID> -key <KEY> [-host http://...]", by_id) +
            "\n" + sets.get.Synopsis("  tavrin get -link <URL|->", by_id) +
            "\n"
            "  tavrin version\n");
}

Roles DefaultRoles() {
  return Roles{
      .start =
          [](std::string_view config_path) { return server::Start(config_path, kProjectVersion); },
      .send = [](std::string_view url, std::string_view path,
                 const client::SendOptions& options) { return client::Send(url, path, options); },
      .get = [](std::string_view url, std::string_view id, std::string_view key,
                const client::GetOptions& options) { return client::Get(url, id, key, options); },
  };
}

int Run(int argc, const char* const* argv, const Roles& roles, std::FILE* out, std::FILE* err) {
  FlagSets sets;
  DefineFlags(sets);
  if (argc < 2) {
    printHelp(out);
    return 1;
  }
  std::string_view command = argv[1];
  std::vector<std::string_view> args(argv + 2, argv + argc);

  if (IsVersionRequest(command)) {
    Write(out, VersionText());
    return 0;
  }
  if (command == "send") {
    if (int status = ParseFlags(sets.send, args, err); status >= 0) return status;
    client::SendOptions options;
    if (int status = ReadSendOptions(sets.send, options, err); status >= 0) return status;
    if (sets.send.Value("file").empty()) {
      Write(out, "Error: -file is required\n");
      return 1;
    }
    options.print_link = sets.send.On("link");
    return roles.send(sets.send.Value("host"), sets.send.Value("file"), options);
  }
  if (command == "server") {
    if (int status = ParseFlags(sets.server, args, err); status >= 0) return status;
    return roles.start(sets.server.Value("config"));
  }
  if (command == "get") {
    if (int status = ParseFlags(sets.get, args, err); status >= 0) return status;
    if (sets.get.Given("link")) return GetByLink(sets.get, roles, out);
    if (sets.get.Value("id").empty() || sets.get.Value("key").empty()) {
      Write(out, "Error: -id and -key are required\n");
      return 1;
    }
    return roles.get(sets.get.Value("host"), sets.get.Value("id"), sets.get.Value("key"),
                     client::GetOptions{.out = sets.get.Value("out")});
  }
  printHelp(out);
  return 1;
}

}  // namespace tavrin::frontend
