/*
 * Runs the command line in-process and compares its exit status, both output streams and the role
 * call it ends in with expected text. The Roles handed to Run are recording lambdas, so no relay
 * starts and nothing is sent or fetched. RunWith prepends the program name, captures the streams
 * in memory and returns an Outcome that the table-driven tests compare field by field. The tables
 * separate three endings: a role that ran, an error of the program itself with status 1, and a
 * flag error with status 2.
 */
#include "frontend/front_end.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "frontend/version.h"

namespace tavrin::frontend {
namespace {

// Compared byte for byte with what Run prints, so a change to the program's usage text has to be
// made here as well.
constexpr char kUsage[] =
    "Tavrin - Zero Knowledge Dead Drop\n"
    "Usage:\n"
    "  tavrin server [-config path/to/tavrin.json]\n"
    "  tavrin send -file <path> [-host http://...] [-expire <duration>] [-link] [-name <name>]\n"
    "  tavrin get -id <ID> -key <KEY> [-host http://...] [-out <place>]\n"
    "  tavrin get -link <URL|-> [-out <place>]\n"
    "  tavrin version\n";

// Captures what a FILE* receives.
class Capture {
 public:
  // open_memstream keeps the two addresses and updates the buffer pointer and size through them,
  // so a Capture must stay where it was built while the stream is open.
  Capture() : stream_(open_memstream(&data_, &size_)) {}
  ~Capture() {
    // Closing comes first because fclose still writes to the buffer; the buffer then belongs to
    // the caller and has to be freed separately.
    std::fclose(stream_);
    std::free(data_);
  }
  std::FILE* stream() { return stream_; }
  std::string text() {
    // The pointer and size are only up to date after a flush or close. Without this, text() could
    // miss what is still buffered, or read a null pointer.
    std::fflush(stream_);
    return std::string(data_, size_);
  }

 private:
  // Both are declared ahead of stream_ because members initialize in declaration order:
  // open_memstream must find them already set, and no later initializer may overwrite what it
  // stores.
  char* data_ = nullptr;
  size_t size_ = 0;
  std::FILE* stream_;
};

// An empty call means that no role was reached, which is how the tables state that an error
// stopped the run first.
struct Outcome {
  int status;
  std::string out, err, call;  // call: which role ran, with its arguments
};

// Takes the arguments without the program name, by value, so that the name can be inserted without
// touching the caller's table.
Outcome RunWith(std::vector<const char*> args) {
  std::string call;
  // The lambdas hold call by reference, which is sound because Run invokes them before this
  // function returns. Each returns 0, so a nonzero status in an Outcome comes from the front end
  // itself.
  Roles roles{
      .start =
          [&](std::string_view config) {
            call = "start " + std::string(config);
            return 0;
          },
      .send =
          [&](std::string_view host, std::string_view file, const client::SendOptions& options) {
            call = "send " + std::string(host) + " " + std::string(file);
            // Options are appended only when set and in a fixed order, so an option that is set
            // unexpectedly also breaks the comparison.
            if (!options.name.empty()) call += " name=" + std::string(options.name);
            // Tested as an optional, so an absent limit stays distinct from a number. The count is
            // in seconds: 168h gives 168 * 3600 = 604800.
            if (options.expire_after) {
              call += " expire=" + std::to_string(options.expire_after->count());
            }
            if (options.print_link) call += " link";
            return 0;
          },
      .get =
          [&](std::string_view host, std::string_view id, std::string_view key,
              const client::GetOptions& options) {
            call = "get " + std::string(host) + " " + std::string(id) + " " + std::string(key);
            if (!options.out.empty()) call += " out=" + std::string(options.out);
            return 0;
          },
  };
  args.insert(args.begin(), "tavrin");
  Capture out, err;
  int status =
      frontend::Run(static_cast<int>(args.size()), args.data(), roles, out.stream(), err.stream());
  // The texts are copied out here, before the destructors of out and err free their buffers.
  return {status, out.text(), err.text(), call};
}

// The first word must match exactly: SEND, serve and a bare -h all get the usage text and status
// 1. Flag parsing ends at the first word that is no flag, so "send word -file a" still lacks its
// file, while a flag that needs a value takes the next word even if it looks like a flag, as in
// "-file -host". An expiry of 0.2s arrives as 1 second, not 0.
TEST(FrontEnd, DispatchesOnTheSubcommandWord) {
  const char* kHost = "http://localhost:8080";
  struct Case {
    std::vector<const char*> args;
    int status;
    std::string out, call;
  } cases[] = {
      {{}, 1, kUsage, ""},
      {{"SEND", "-file", "a"}, 1, kUsage, ""},
      {{"-h"}, 1, kUsage, ""},
      {{"serve"}, 1, kUsage, ""},
      {{"server"}, 0, "", "start tavrin.json"},
      {{"server", "-config", "/etc/t.json"}, 0, "", "start /etc/t.json"},
      {{"send"}, 1, "Error: -file is required\n", ""},
      {{"send", "word", "-file", "a"}, 1, "Error: -file is required\n", ""},
      {{"send", "-file", "-host"}, 0, "", std::string("send ") + kHost + " -host"},
      {{"send", "-file", "a", "-host", "http://x/"}, 0, "", "send http://x/ a"},
      {{"send", "-file", "a", "-link"}, 0, "", std::string("send ") + kHost + " a link"},
      {{"send", "-link", "-file", "a"}, 0, "", std::string("send ") + kHost + " a link"},
      {{"send", "-file", "a", "-link=false"}, 0, "", std::string("send ") + kHost + " a"},
      {{"send", "-file", "a", "--link=1"}, 0, "", std::string("send ") + kHost + " a link"},
      {{"get", "-id", "x"}, 1, "Error: -id and -key are required\n", ""},
      {{"get", "-key", "k"}, 1, "Error: -id and -key are required\n", ""},
      {{"get", "-id", "x", "-key", "k"}, 0, "", std::string("get ") + kHost + " x k"},
      {{"send", "-file", "-", "-name", "pw.txt"},
       0,
       "",
       std::string("send ") + kHost + " - name=pw.txt"},
      {{"send", "-file", "a", "-expire", "168h"},
       0,
       "",
       std::string("send ") + kHost + " a expire=604800"},
      {{"send", "-file", "a", "-expire=0.2s"}, 0, "", std::string("send ") + kHost + " a expire=1"},
      {{"send", "-expire", "10m"}, 1, "Error: -file is required\n", ""},
      {{"get", "-id", "x", "-key", "-", "-out", "-"},
       0,
       "",
       std::string("get ") + kHost + " x - out=-"},
      {{"version"}, 0, VersionText(), ""},
      {{"-version"}, 0, VersionText(), ""},
      {{"--version", "ignored"}, 0, VersionText(), ""},
  };
  for (const auto& c : cases) {
    // The first case has no arguments, so args[0] may be read only after the check.
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    Outcome outcome = RunWith(c.args);
    EXPECT_EQ(c.status, outcome.status) << label;
    EXPECT_EQ(c.out, outcome.out) << label;
    EXPECT_EQ(c.call, outcome.call) << label;
    // Holds for the failing cases too: a missing required flag is reported on the output stream,
    // and the error stream is left to flag diagnostics.
    EXPECT_EQ("", outcome.err) << label;
  }
}

// Asking for help prints the same listing on the error stream but with status 0 and no diagnostic
// line. A bad flag value wins over a missing required flag: "send -expire" with "a week" has no
// -file, yet ends in 2 rather than 1.
TEST(FrontEnd, FlagErrorsPrintDiagnosticAndListingOnStandardError) {
  // Flags are listed alphabetically, and only those with a non-empty default show one. In the send
  // listing below, -link has no type word because it is a boolean that needs no value.
  const std::string kGetListing =
      "Usage of get:\n"
      "  -host string\n"
      "    \tTavrin Server URL (default \"http://localhost:8080\")\n"
      "  -id string\n"
      "    \tFile ID\n"
      "  -key string\n"
      "    \tDecryption Key\n"
      "  -link string\n"
      "    \tBrowser link of the drop, instead of -host, -id and -key (- reads it from standard "
      "input)\n"
      "  -out string\n"
      "    \tWhere to save: a directory, a file, or - for standard output\n";
  const std::string kSendListing =
      "Usage of send:\n"
      "  -expire string\n"
      "    \tLongest time the relay keeps the item, such as 10m or 168h\n"
      "  -file string\n"
      "    \tFile path to send\n"
      "  -host string\n"
      "    \tTavrin Server URL (default \"http://localhost:8080\")\n"
      "  -link\n"
      "    \tAlso print a link that opens the drop in a browser\n"
      "  -name string\n"
      "    \tName to send the file under (default: its base name)\n";
  struct Case {
    std::vector<const char*> args;
    int status;
    std::string err;
  } cases[] = {
      {{"get", "-id", "x", "-key"}, 2, "flag needs an argument: -key\n" + kGetListing},
      {{"get", "-file", "x"}, 2, "flag provided but not defined: -file\n" + kGetListing},
      {{"get", "---id"}, 2, "bad flag syntax: ---id\n" + kGetListing},
      {{"get", "-h"}, 0, kGetListing},
      // A flag whose value is no positive duration stops the run before anything is read.
      {{"send", "-file", "a", "-expire", "0"},
       2,
       "invalid value \"0\" for flag -expire: the duration must be positive\n" + kSendListing},
      {{"send", "-expire=-1h", "-file", "a"},
       2,
       "invalid value \"-1h\" for flag -expire: the duration must be positive\n" + kSendListing},
      {{"send", "-file", "a", "-expire", ""},
       2,
       "invalid value \"\" for flag -expire: invalid duration \"\"\n" + kSendListing},
      {{"send", "-expire=", "-file", "a"},
       2,
       "invalid value \"\" for flag -expire: invalid duration \"\"\n" + kSendListing},
      {{"send", "-expire", "a week"},
       2,
       "invalid value \"a week\" for flag -expire: invalid duration \"a week\"\n" + kSendListing},
      {{"send", "-file", "a", "-link=maybe"},
       2,
       "invalid boolean value \"maybe\" for -link: parse error\n" + kSendListing},
      {{"server", "--help"},
       0,
       "Usage of server:\n  -config string\n    \tPath to configuration file "
       "(default \"tavrin.json\")\n"},
  };
  for (const auto& c : cases) {
    Outcome outcome = RunWith(c.args);
    // Every case has at least two arguments, so args[1] exists and tells the cases apart better
    // than the subcommand.
    EXPECT_EQ(c.status, outcome.status) << c.args[1];
    EXPECT_EQ(c.err, outcome.err) << c.args[1];
    EXPECT_EQ("", outcome.out) << c.args[1];
    EXPECT_EQ("", outcome.call) << c.args[1];
  }
}

// The link's three parts must reach the get role just as the separate flags would.
TEST(FrontEnd, GetTakesTheRelayIdAndKeyFromALink) {
  const std::string kId = "5f0c1a2b-0c4d-4e5f-8a9b-0c1d2e3f4a5b";
  // The key ends in "=", so the expected call also proves that a "=" inside the value survives the
  // split into name and value. The relay's address is expected without the slash before the
  // fragment.
  const std::string kLink = "https://drop.example:8443/#id=" + kId + "&key=q3Jx=";
  const std::string kNoLink = "Error: -link takes the place of -host, -id and -key\n";
  // What counts is whether a flag was given, not its value: -host conflicts with -link even when
  // it repeats the default, and an empty -link is reported as an invalid link rather than as a
  // missing ID and key. The ID is checked after percent-decoding, so %3B is refused as the
  // semicolon it stands for.
  struct Case {
    std::vector<const char*> args;
    int status;
    std::string out, call;
  } cases[] = {
      {{"get", "-link", kLink.c_str()}, 0, "", "get https://drop.example:8443 " + kId + " q3Jx="},
      {{"get", "-link", kLink.c_str(), "-out", "-"},
       0,
       "",
       "get https://drop.example:8443 " + kId + " q3Jx= out=-"},
      {{"get", "-link", kLink.c_str(), "-id", "x"}, 1, kNoLink, ""},
      {{"get", "-host", "http://localhost:8080", "-link", kLink.c_str()}, 1, kNoLink, ""},
      {{"get", "-link", ""}, 1, "Error: Invalid link: the link is empty\n", ""},
      // The ID rule is get's own: a short ID passes, one that could carry shell syntax not.
      {{"get", "-link", "http://h/#id=x&key=k"}, 0, "", "get http://h x k"},
      {{"get", "-link", "http://h/#id=x%3B&key=k"},
       1,
       "Error: Invalid link: the link's ID is not an item ID\n",
       ""},
  };
  for (const auto& c : cases) {
    Outcome outcome = RunWith(c.args);
    EXPECT_EQ(c.status, outcome.status) << c.args[2];
    EXPECT_EQ(c.out, outcome.out) << c.args[2];
    EXPECT_EQ(c.call, outcome.call) << c.args[2];
  }
}

TEST(FrontEnd, ReturnsTheStatusOfTheRoleItRan) {
  // The other two roles stay empty; calling an empty std::function throws, so dispatching to the
  // wrong one would fail the test. The 1 differs from the 0 of a normal run, which shows that the
  // role's status is passed through.
  Roles roles{.start = [](std::string_view) { return 1; }, .send = {}, .get = {}};
  const char* args[] = {"tavrin", "server"};
  Capture out, err;
  EXPECT_EQ(1, frontend::Run(2, args, roles, out.stream(), err.stream()));
}

}  // namespace
}  // namespace tavrin::frontend
