// `tavrin send` and `tavrin get` against a relay that means harm: replies built to run
// commands through the ready-to-paste line, to draw on the terminal, to exhaust memory, or
// to hang the client. Each must end in exit status 1 with nothing of the relay's shown raw,
// no key shown for an upload that failed, and no file left behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/base64.h"
#include "crypto/envelope.h"
#include "support/drop_client.h"
#include "support/fake_relay.h"
#include "support/pieces.h"
#include "support/raw_http.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace tavrin::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string WellFormedKey() {
  Result<crypto::SecretBytes> key = crypto::GenerateKey();
  return key.ok() ? base64::Encode(key->view(), base64::Alphabet::kUrlSafe) : "";
}

// Standard output without the client's own progress drawing, which is the only place its
// escape sequences and carriage returns belong.
std::string WithoutProgress(std::string out) {
  for (std::string_view own : {"\x1b[36m", "\x1b[0m", "\r"}) {
    for (size_t at; (at = out.find(own)) != std::string::npos;) out.erase(at, own.size());
  }
  return out;
}

// Whether text holds a byte a terminal would act on: C0 other than line feed, DEL, or any
// byte of the C1 range (raw, or as the second byte of its UTF-8 form).
bool HasRawControl(std::string_view text) {
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\n') || (byte >= 0x7f && byte <= 0x9f)) return true;
  }
  return false;
}

enum class Command { kSend, kGet };

struct HostileReply {
  std::string label;
  Command command;
  std::string reply;
  std::string shown;  // how standard output must end
};

// An endless body: chunks of 1 MiB of "A", valid envelope text, far past any item's size.
std::string EndlessChunkedBody() {
  const std::string body(25 * 0x100000, 'A');
  return RawReply("HTTP/1.1 200 OK", ChunkedBody(CutInSizes(body, {0x100000})),
                  {"Transfer-Encoding: chunked"});
}

TEST(ClientAgainstHostileRelay, RepliesBuiltToHarmEndInExitStatusOneShowingNothingRaw) {
  const std::string not_an_id = "\nServer Error: the reply is not an item ID\n";
  const std::string too_large = "\nError: The reply is larger than any item tavrin send makes.\n";
  const std::vector<HostileReply> cases = {
      {"ID with an escape sequence", Command::kSend, OkReply("5f0c\x1b]0;pwned\x07\x1b[2J"),
       not_an_id},
      {"ID with a command substitution", Command::kSend, OkReply("x; $(touch pwned) #"), not_an_id},
      {"ID with a C1 CSI", Command::kSend,
       OkReply("5f0c\xc2\x9b"
               "2J"),
       not_an_id},
      {"empty ID", Command::kSend, OkReply(""), not_an_id},
      {"1 KiB ID", Command::kSend, OkReply(std::string(1024, 'a')), not_an_id},
      {"status text with escapes", Command::kSend,
       RawReply("HTTP/1.1 500 \x1b]0;title\x07\x1b[2JBoom", "no\n"),
       "\nServer Error: 500 \\x1b]0;title\\x07\\x1b[2JBoom\n"},
      {"status text with a C1 CSI", Command::kSend,
       RawReply("HTTP/1.1 502 a\xc2\x9b"
                "2Jb",
                "no\n"),
       "\nServer Error: 502 a\\u009b2Jb\n"},
      {"gzip bomb for send", Command::kSend,
       OkReply(GzipZeros(64 << 20), {"Content-Encoding: gzip"}), not_an_id},
      {"gzip bomb for get", Command::kGet, OkReply(GzipZeros(64 << 20), {"Content-Encoding: gzip"}),
       too_large},
      {"endless chunked body for get", Command::kGet, EndlessChunkedBody(), too_large},
      {"escape sequences as the item", Command::kGet, OkReply("\x1b]0;title\x07\x1b[2J"),
       "Decrypting... \nError: Decryption failed. The item is damaged.\n"},
      // A relay in trouble may still hold the item: the receiver must not read it as gone.
      {"server error with escapes for get", Command::kGet,
       RawReply("HTTP/1.1 503 \x1b[2JDown", "no\n"),
       "Error: The relay had a problem (503 \\x1b[2JDown); the drop may still be there. Try "
       "again later.\n"},
      {"not found for get", Command::kGet, RawReply("HTTP/1.1 404 Not Found", "gone\n"),
       "Error: File not found, expired, or already retrieved.\n"},
  };
  const std::string key = WellFormedKey();
  for (const HostileReply& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    FakeRelay relay(c.reply);
    ProcessOptions options;
    options.cwd = dir.path().string();
    const bool send = c.command == Command::kSend;
    ProcessExit run = send ? RunSend(relay.url(), dir.Write("a.txt", "secret").string(), options)
                           : RunGet(relay.url(), std::string(kFakeItemId), key, options);
    EXPECT_EQ(1, run.status);
    EXPECT_TRUE(run.out.ends_with(c.shown)) << run.out.substr(0, 2000);
    const std::string shown = WithoutProgress(run.out);
    EXPECT_FALSE(HasRawControl(shown)) << shown.substr(0, 2000);
    for (std::string_view token : {"$(", "pwned", "KEY", "[SECURE DROP CREATED]", "tavrin get"}) {
      EXPECT_THAT(shown, Not(HasSubstr(token)));
    }
    EXPECT_EQ(send ? std::vector<std::string>{"a.txt"} : std::vector<std::string>{},
              ListDir(dir.path()));
  }
}

// A relay that answers at once and then trickles its body (a byte a second, never stalled)
// would hold a client for days; one that takes the upload and never answers would hold send
// for ever. Each ends the run within the default limits (under fewer than 1,024 bytes a
// minute, or a minute with no byte) with a line that says why. The runs go side by side.
TEST(ClientAgainstHostileRelay, ATricklingOrSilentRelayEndsTheRunWithinAMinuteOrTwo) {
  const std::string trickle =
      RawReply("HTTP/1.1 200 OK", std::string(100000, 'A'), {"Content-Length: 100000"});
  const struct {
    std::string label;
    Command command;
    std::string reply;
    bool trickled;
    std::string why;
  } cases[] = {
      {"trickling reply to send", Command::kSend, trickle, true,
       "transfer too slow: fewer than 1024 bytes moved in 60s"},
      {"trickling reply to get", Command::kGet, trickle, true,
       "transfer too slow: fewer than 1024 bytes moved in 60s"},
      // Whichever of the two rules notices first.
      {"no reply after send's body", Command::kSend, "", false, "transfer "},
  };
  const std::string key = WellFormedKey();
  std::vector<std::unique_ptr<FakeRelay>> relays;
  std::vector<std::unique_ptr<TempDir>> dirs;
  std::vector<std::unique_ptr<Subprocess>> runs;
  for (const auto& c : cases) {
    relays.push_back(std::make_unique<FakeRelay>(c.reply));
    if (c.trickled) relays.back()->Trickle(1, std::chrono::seconds(1));
    if (!c.trickled) relays.back()->HoldOpen(std::chrono::minutes(5));
    dirs.push_back(std::make_unique<TempDir>());
    ProcessOptions options;
    options.cwd = dirs.back()->path().string();
    std::vector<std::string> args = {TavrinBinary()};
    if (c.command == Command::kSend) {
      args.insert(args.end(), {"send", "-file", dirs.back()->Write("a.txt", "secret").string()});
    } else {
      args.insert(args.end(), {"get", "-id", std::string(kFakeItemId), "-key", key});
    }
    args.insert(args.end(), {"-host", relays.back()->url()});
    runs.push_back(std::make_unique<Subprocess>(args, options));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    std::optional<ProcessExit> run = runs[i]->WaitFor(std::chrono::seconds(150));
    ASSERT_TRUE(run.has_value()) << "still running";
    EXPECT_EQ(1, run->status);
    EXPECT_THAT(run->out, HasSubstr("Connection error: "));
    EXPECT_THAT(run->out, HasSubstr("\": " + cases[i].why)) << run->out;
    EXPECT_TRUE(run->out.ends_with("\n")) << run->out;
    EXPECT_THAT(run->out, Not(HasSubstr("KEY")));
    EXPECT_EQ(cases[i].command == Command::kSend ? std::vector<std::string>{"a.txt"}
                                                 : std::vector<std::string>{},
              ListDir(dirs[i]->path()));
  }
}

TEST(ClientAgainstHostileRelay, GetChecksTheIdAndTheKeyBeforeAskingTheRelay) {
  const std::string key = WellFormedKey();
  struct Case {
    std::string label, id, key, out;
  } cases[] = {
      {"ID with a command substitution", "x;$(touch pwned)", key, "Error: Invalid ID format.\n"},
      {"ID with a slash", "../upload", key, "Error: Invalid ID format.\n"},
      {"ID of 1 KiB", std::string(1024, 'a'), key, "Error: Invalid ID format.\n"},
      {"key without its final =", std::string(kFakeItemId), key.substr(0, 43),
       "Error: Invalid key format.\n"},
      {"key in the standard alphabet", std::string(kFakeItemId), "+/" + key.substr(2),
       "Error: Invalid key format.\n"},
      {"key of 3 bytes", std::string(kFakeItemId), "a2V5", "Error: Invalid key format.\n"},
  };
  FakeRelay relay(OkReply("never asked"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    ProcessOptions options;
    options.cwd = dir.path().string();
    ProcessExit got = RunGet(relay.url(), c.id, c.key, options);
    EXPECT_EQ(1, got.status);
    EXPECT_EQ(c.out, got.out);
  }
  EXPECT_TRUE(relay.requests().empty());
}

}  // namespace
}  // namespace tavrin::testing
