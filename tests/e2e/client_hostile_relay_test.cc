// `tavrin send` and `tavrin get` against a relay that means harm: replies built to run
// commands through the ready-to-paste line, to draw on the terminal, to exhaust memory, or
// to hang the client. Each must end in exit status 1 with nothing of the relay's shown raw,
// no key shown for an upload that failed, and no file left behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "common/base64.h"
#include "crypto/envelope.h"
#include "support/drop_client.h"
#include "support/fake_relay.h"
#include "support/pieces.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"

namespace tavrin::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kId = "5f0c8a52-3d1e-4b7a-9c61-0e2f4d6b8a13";

std::string Ok(std::string_view body, const std::vector<std::string>& headers = {}) {
  return RawReply("HTTP/1.1 200 OK", body, headers);
}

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
      {"ID with an escape sequence", Command::kSend, Ok("5f0c\x1b]0;pwned\x07\x1b[2J"), not_an_id},
      {"ID with a command substitution", Command::kSend, Ok("x; $(touch pwned) #"), not_an_id},
      {"ID with a C1 CSI", Command::kSend,
       Ok("5f0c\xc2\x9b"
          "2J"),
       not_an_id},
      {"empty ID", Command::kSend, Ok(""), not_an_id},
      {"1 KiB ID", Command::kSend, Ok(std::string(1024, 'a')), not_an_id},
      {"status text with escapes", Command::kSend,
       RawReply("HTTP/1.1 500 \x1b]0;title\x07\x1b[2JBoom", "no\n"),
       "\nServer Error: 500 \\x1b]0;title\\x07\\x1b[2JBoom\n"},
      {"status text with a C1 CSI", Command::kSend,
       RawReply("HTTP/1.1 502 a\xc2\x9b"
                "2Jb",
                "no\n"),
       "\nServer Error: 502 a\\u009b2Jb\n"},
      {"gzip bomb for send", Command::kSend, Ok(GzipZeros(64 << 20), {"Content-Encoding: gzip"}),
       not_an_id},
      {"gzip bomb for get", Command::kGet, Ok(GzipZeros(64 << 20), {"Content-Encoding: gzip"}),
       too_large},
      {"endless chunked body for get", Command::kGet, EndlessChunkedBody(), too_large},
      {"escape sequences as the item", Command::kGet, Ok("\x1b]0;title\x07\x1b[2J"),
       "Decrypting... \nError: Decryption failed. Incorrect key?\n"},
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
                           : RunGet(relay.url(), std::string(kId), key, options);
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

TEST(ClientAgainstHostileRelay, GetChecksTheIdAndTheKeyBeforeAskingTheRelay) {
  const std::string key = WellFormedKey();
  struct Case {
    std::string label, id, key, out;
  } cases[] = {
      {"ID with a command substitution", "x;$(touch pwned)", key, "Error: Invalid ID format.\n"},
      {"ID with a slash", "../upload", key, "Error: Invalid ID format.\n"},
      {"ID of 1 KiB", std::string(1024, 'a'), key, "Error: Invalid ID format.\n"},
      {"key without its final =", std::string(kId), key.substr(0, 43),
       "Error: Invalid key format.\n"},
      {"key in the standard alphabet", std::string(kId), "+/" + key.substr(2),
       "Error: Invalid key format.\n"},
      {"key of 3 bytes", std::string(kId), "a2V5", "Error: Invalid key format.\n"},
  };
  FakeRelay relay(Ok("never asked"));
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
