// `tavrin send` and `tavrin get` when the terminal side fails or is hostile: standard output
// that is full or closed early, names a sender chose to mislead, a key typed on standard
// input (and a signal while it is asked for), and a process that must not dump the key it holds.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/drop_client.h"
#include "support/eventually.h"
#include "support/fake_relay.h"
#include "support/raw_http.h"
#include "support/sealed.h"
#include "support/temp_dir.h"

namespace tavrin::testing {
namespace {

using ::testing::HasSubstr;

// Text as one single-quoted shell word.
std::string ShellWord(std::string_view text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// Runs a shell command line in `dir`, with the binary under test as $TAVRIN.
ProcessExit RunShell(const std::string& line, const TempDir& dir) {
  ProcessOptions options;
  options.cwd = dir.path().string();
  options.env["TAVRIN"] = TavrinBinary();
  Subprocess shell({"/bin/sh", "-c", line}, options);
  return shell.Wait();
}

// `tavrin get` of kFakeItemId from the relay, started in dir and left running for the test to act
// on.
Subprocess StartGet(const FakeRelay& relay, const TempDir& dir, std::string_view key,
                    ProcessOptions options = {}) {
  options.cwd = dir.path().string();
  return Subprocess({TavrinBinary(), "get", "-id", std::string(kFakeItemId), "-key",
                     std::string(key), "-host", relay.url()},
                    std::move(options));
}

// A key of the right shape (43 characters and a pad): the client goes on to ask the relay.
constexpr std::string_view kWellFormedKey = "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk=";

TEST(ClientTerminal, SendToAFullOutputFailsBeforeUploading) {
  TempDir dir;
  dir.Write("a.txt", "secret");
  FakeRelay relay(OkReply(kFakeItemId));
  ProcessExit run = RunShell(
      "\"$TAVRIN\" send -file a.txt -host " + relay.url() + " > /dev/full; echo \"exit=$?\" >&2",
      dir);
  EXPECT_THAT(run.err, HasSubstr("tavrin: cannot write to standard output"));
  EXPECT_THAT(run.err, HasSubstr("exit=1"));
  EXPECT_TRUE(relay.requests().empty()) << "an item whose key could never be shown";
}

TEST(ClientTerminal, GetIntoAPipeClosedEarlySavesTheFileAndSaysSo) {
  TempDir receiver;
  Sealed sealed = SealWithSend("kept.txt", std::string(20000, 'k'));
  // Slow enough that head has gone before the progress line is drawn again.
  FakeRelay relay(OkReply(sealed.envelope));
  relay.Pace(4096, std::chrono::milliseconds(100));
  ProcessExit run = RunShell("{ \"$TAVRIN\" get -id " + std::string(kFakeItemId) + " -key " +
                                 ShellWord(sealed.key) + " -host " + relay.url() +
                                 "; echo \"exit=$?\" >&2; } | head -1",
                             receiver);
  EXPECT_EQ("Connecting to Dead Drop...\n", run.out);
  EXPECT_THAT(run.err, HasSubstr("tavrin: cannot write to standard output"));
  EXPECT_THAT(run.err, HasSubstr("exit=1"));
  EXPECT_EQ(std::string(20000, 'k'), ReadFileOrMissing(receiver / "downloaded_kept.txt"));
}

TEST(ClientTerminal, MisleadingNamesAreSavedSafely) {
  const std::string long_stem(244, 'n');  // with ".pdf", the longest name the disk takes
  constexpr bool kByHand = true;
  const struct {
    std::string label, name, saved;
    bool by_hand = false;
  } cases[] = {
      // Raw bytes outside UTF-8 come only in a record made by hand (send's packer writes
      // U+FFFD for them).
      {"C1 CSI as a raw byte",
       "a\x9b"
       "2Jb.txt",
       "downloaded_a_2Jb.txt", kByHand},
      {"C1 CSI as UTF-8",
       "a\xc2\x9b"
       "2Jb.txt",
       "downloaded_a_2Jb.txt"},
      {"right-to-left override",
       "rep\xe2\x80\xae"
       "fdp.exe",
       "downloaded_rep_fdp.exe"},
      {"left-to-right embedding",
       "a\xe2\x80\xaa"
       "b",
       "downloaded_a_b"},
      {"right-to-left embedding",
       "a\xe2\x80\xab"
       "b",
       "downloaded_a_b"},
      {"pop directional formatting",
       "a\xe2\x80\xac"
       "b",
       "downloaded_a_b"},
      {"left-to-right override",
       "a\xe2\x80\xad"
       "b",
       "downloaded_a_b"},
      {"left-to-right isolate",
       "a\xe2\x81\xa6"
       "b",
       "downloaded_a_b"},
      {"right-to-left isolate",
       "a\xe2\x81\xa7"
       "b",
       "downloaded_a_b"},
      {"first strong isolate",
       "a\xe2\x81\xa8"
       "b",
       "downloaded_a_b"},
      {"pop directional isolate",
       "a\xe2\x81\xa9"
       "b",
       "downloaded_a_b"},
      {"left-to-right mark",
       "a\xe2\x80\x8e"
       "b",
       "downloaded_a_b"},
      {"right-to-left mark",
       "a\xe2\x80\x8f"
       "b",
       "downloaded_a_b"},
      {"Arabic letter mark",
       "a\xd8\x9c"
       "b",
       "downloaded_a_b"},
      {"invalid UTF-8",
       "a\xff\xfe\xc0\xaf"
       "b",
       "downloaded_a____b", kByHand},
      {"a name over the limit", long_stem + ".pdf", "downloaded_" + long_stem.substr(4) + ".pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir receiver;
    Sealed sealed = c.by_hand
                        ? SealByHand("{\"filename\":\"" + c.name + "\",\"data\":\"cGF5bG9hZA==\"}")
                        : SealWithSend(c.name, "payload");
    FakeRelay relay(OkReply(sealed.envelope));
    ProcessOptions options;
    options.cwd = receiver.path().string();
    ProcessExit got = RunGet(relay.url(), std::string(kFakeItemId), sealed.key, options);
    ASSERT_EQ(0, got.status) << got.out;
    EXPECT_TRUE(got.out.ends_with("\n[SUCCESS] Saved as: " + c.saved + "\n")) << got.out;
    EXPECT_EQ(std::vector<std::string>{c.saved}, ListDir(receiver.path()));
    EXPECT_EQ("payload", ReadFileOrMissing(receiver / c.saved));
  }
}

TEST(ClientTerminal, LegacyTextIsShownEscapedOnATerminalOnly) {
  const std::string text = "line one\n\tx\x1b]0;title\x07y\x1b[2J\r\xc2\x9b";
  Sealed sealed = SealByHand(text);
  FakeRelay relay(OkReply(sealed.envelope));
  TempDir dir;
  const std::string get = "\"$TAVRIN\" get -id " + std::string(kFakeItemId) + " -key " +
                          ShellWord(sealed.key) + " -host " + relay.url();
  // script(1) gives the command a terminal; the terminal turns each line feed into CR LF.
  ProcessExit on_terminal = RunShell("script -qec " + ShellWord(get) + " /dev/null", dir);
  EXPECT_THAT(on_terminal.out,
              HasSubstr("Legacy text format detected.\r\nline one\r\n\tx\\x1b]0;title\\x07y"
                        "\\x1b[2J\\x0d\\u009b"));
  ProcessExit into_pipe = RunShell(get, dir);
  EXPECT_EQ(0, into_pipe.status);
  EXPECT_TRUE(into_pipe.out.ends_with("Legacy text format detected.\n" + text)) << into_pipe.out;
  EXPECT_EQ(2u, relay.requests().size());
}

TEST(ClientTerminal, AKeyGivenAsDashIsReadFromStandardInput) {
  TempDir receiver;
  Sealed sealed = SealWithSend("typed.txt", "typed in");
  FakeRelay relay(OkReply(sealed.envelope));
  ProcessOptions options;
  options.cwd = receiver.path().string();
  options.stdin_data = sealed.key + "\n";
  ProcessExit got = RunTavrin(
      {"get", "-id", std::string(kFakeItemId), "-key", "-", "-host", relay.url()}, options);
  ASSERT_EQ(0, got.status) << got.out;
  EXPECT_EQ("", got.err) << "no prompt when standard input is no terminal";
  EXPECT_EQ("typed in", ReadFileOrMissing(receiver / "downloaded_typed.txt"));

  options.stdin_data = sealed.key.substr(0, 43) + "\n";
  ProcessExit mistyped = RunTavrin(
      {"get", "-id", std::string(kFakeItemId), "-key", "-", "-host", relay.url()}, options);
  EXPECT_EQ(1, mistyped.status);
  EXPECT_EQ("Error: Invalid key format.\n", mistyped.out);
  EXPECT_EQ(1u, relay.requests().size()) << "only the first run asked the relay";
}

// Waits for the hidden prompt, sends the signal, and checks that the terminal echoes again
// after the client is gone.
void ExpectEchoRestoredAfter(Subprocess& get, const std::string& prompt, int signal_number) {
  // A side of the terminal of our own, so that its settings can be read after the client
  // is gone.
  const int terminal = open(ptsname(get.terminal_controller()), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_TRUE(get.WaitForOutput(prompt, std::chrono::seconds(10), /*from_stderr=*/true));
  termios mode;
  ASSERT_TRUE(Eventually([&] {
    return tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & ECHO) == 0;
  })) << "the prompt hides the typing";
  get.Signal(signal_number);
  EXPECT_EQ(128 + signal_number, get.Wait().status) << strsignal(signal_number);
  ASSERT_EQ(0, tcgetattr(terminal, &mode));
  EXPECT_NE(0u, mode.c_lflag & ECHO) << strsignal(signal_number);
  close(terminal);
}

// The line of a process's limits on core files, and what it reads when none can be written.
constexpr char kNoCore[] = "Max core file size +0 +0 +bytes *";
std::string CoreLimit(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Max core file size")) return line;
  }
  return "";
}

// Everything the terminal showed so far: what the client wrote to it, and its echo.
std::string ShownOnTerminal(int controller) {
  std::string shown;
  pollfd entry{controller, POLLIN, 0};
  char buffer[4096];
  while (poll(&entry, 1, 200) > 0) {
    ssize_t got = read(controller, buffer, sizeof buffer);
    if (got <= 0) break;
    shown.append(buffer, static_cast<size_t>(got));
  }
  return shown;
}

TEST(ClientTerminal, ASignalAtAHiddenPromptLeavesTheTerminalEchoing) {
  for (bool link : {false, true}) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(link ? "-link -" : "-key -");
      FakeRelay relay(OkReply("unused"));
      TempDir dir;
      ProcessOptions terminal_input;
      terminal_input.stdin_terminal = true;
      terminal_input.cwd = dir.path().string();
      Subprocess get = link ? Subprocess({TavrinBinary(), "get", "-link", "-"}, terminal_input)
                            : StartGet(relay, dir, "-", terminal_input);
      ExpectEchoRestoredAfter(get, link ? "Link: " : "Key: ", signal_number);
      EXPECT_TRUE(relay.requests().empty());
    }
  }
}

// A link read from standard input holds the key, as typed key text does: it is asked for,
// hidden, and read by a process that cannot dump core.
TEST(ClientTerminal, ALinkGivenAsDashIsAskedForHiddenAndCannotBeDumped) {
  TempDir dir;
  Sealed sealed = SealWithSend("linked.txt", "by link");
  FakeRelay relay(OkReply(sealed.envelope));
  ProcessOptions options;
  options.cwd = dir.path().string();
  options.stdin_terminal = true;
  Subprocess get({TavrinBinary(), "get", "-link", "-"}, options);
  ASSERT_TRUE(get.WaitForOutput("Link: ", std::chrono::seconds(10), /*from_stderr=*/true));
  EXPECT_THAT(CoreLimit(get.pid()), ::testing::MatchesRegex(kNoCore));
  const int terminal = open(ptsname(get.terminal_controller()), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  termios mode;
  ASSERT_TRUE(Eventually([&] {
    return tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & ECHO) == 0;
  })) << "the prompt hides the typing";
  const std::string link =
      relay.url() + "/#id=" + std::string(kFakeItemId) + "&key=" + sealed.key + "\n";
  ASSERT_EQ(static_cast<ssize_t>(link.size()),
            write(get.terminal_controller(), link.data(), link.size()));
  ProcessExit got = get.Wait();
  EXPECT_EQ(0, got.status) << got.out;
  EXPECT_EQ("by link", ReadFileOrMissing(dir / "downloaded_linked.txt"));
  EXPECT_EQ(std::string::npos, ShownOnTerminal(get.terminal_controller()).find(sealed.key));
  close(terminal);
}

// A signal the process inherited as ignored (nohup ignores SIGHUP; a shell without job
// control starts a background job with SIGINT ignored) must not cost the receiver the item,
// which the relay burnt when the download began.
TEST(ClientTerminal, AnIgnoredSignalLeavesADownloadToFinish) {
  const struct {
    std::string label, ignored;
    int signal_number;
  } cases[] = {{"nohup", "HUP", SIGHUP}, {"background job", "INT", SIGINT}};
  const std::string content(60000, 'n');
  Sealed sealed = SealWithSend("kept.txt", content);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    FakeRelay relay(OkReply(sealed.envelope));
    relay.Trickle(4096, std::chrono::milliseconds(100));
    ProcessOptions options;
    options.cwd = dir.path().string();
    Subprocess get(
        {"/bin/sh", "-c", "trap '' " + c.ignored + "; exec \"$0\" \"$@\"", TavrinBinary(), "get",
         "-id", std::string(kFakeItemId), "-key", sealed.key, "-host", relay.url()},
        options);
    ASSERT_TRUE(get.WaitForOutput("Progress", std::chrono::seconds(10)));
    get.Signal(c.signal_number);
    ProcessExit got = get.Wait();
    EXPECT_EQ(0, got.status) << got.out;
    EXPECT_EQ(content, ReadFileOrMissing(dir / "downloaded_kept.txt"));
  }
}

// Once the item is burnt, bytes that could not be saved where asked are written to a private
// file in the user's temporary directory, and the error says where.
TEST(ClientTerminal, BytesThatCannotBeSavedAfterTheBurnGoToAPrivateFile) {
  TempDir receiver, temporary;
  Sealed sealed = SealWithSend("lost.txt", "not lost");
  FakeRelay relay(OkReply(sealed.envelope));
  ProcessExit run =
      RunShell("TMPDIR=" + ShellWord(temporary.path().string()) + " \"$TAVRIN\" get -id " +
                   std::string(kFakeItemId) + " -key " + ShellWord(sealed.key) + " -host " +
                   relay.url() + " -out - > /dev/full; echo \"exit=$?\" >&2",
               receiver);
  std::vector<std::string> saved = ListDir(temporary.path());
  ASSERT_EQ(1u, saved.size()) << run.err;
  const std::string path = (temporary / saved[0]).string();
  EXPECT_THAT(run.err, HasSubstr("Error writing file: write standard output: no space left on "
                                 "device\nWarning: The file is kept as " +
                                 path + "\n"));
  EXPECT_THAT(run.err, HasSubstr("exit=1"));
  EXPECT_EQ("not lost", ReadFileOrMissing(path));
  struct stat info;
  ASSERT_EQ(0, stat(path.c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
}

TEST(ClientTerminal, ASignalDuringADownloadEndsItAtOnceAndLeavesNoFileBehind) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    // The item starts to arrive, then the relay goes quiet for longer than the test waits.
    FakeRelay relay("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\nAAAA");
    relay.HoldOpen(std::chrono::seconds(30));
    TempDir dir;
    Subprocess get = StartGet(relay, dir, kWellFormedKey);
    ASSERT_TRUE(get.WaitForOutput("Progress", std::chrono::seconds(10)));
    get.Signal(signal_number);
    std::optional<ProcessExit> ended = get.WaitFor(std::chrono::seconds(10));
    ASSERT_TRUE(ended.has_value()) << strsignal(signal_number) << " waited for the download";
    EXPECT_EQ(128 + signal_number, ended->status) << strsignal(signal_number);
    EXPECT_EQ(std::vector<std::string>{}, ListDir(dir.path())) << strsignal(signal_number);
  }
}

TEST(ClientTerminal, AClientHoldingAKeyCannotDumpCore) {
  std::atomic<int> pid{0};
  std::string limits;
  // Reads the client's limits while it waits for the reply, with the key in its memory.
  FakeRelay relay([&](const RecordedRequest&, int) {
    for (int i = 0; i < 100 && pid == 0; ++i) usleep(10000);
    limits = CoreLimit(pid);
    return RawReply("HTTP/1.1 404 Not Found", "gone\n");
  });
  TempDir dir;
  Subprocess get = StartGet(relay, dir, kWellFormedKey);
  pid = get.pid();
  EXPECT_EQ(1, get.Wait().status);
  EXPECT_THAT(limits, ::testing::MatchesRegex(kNoCore));
}

}  // namespace
}  // namespace tavrin::testing
