// The command-line habits of `send` and `get` beyond the plain dialogue: a file from standard
// input, -name, -expire, -out, and `tavrin version`.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/drop_client.h"
#include "support/fake_relay.h"
#include "support/raw_http.h"
#include "support/relay.h"
#include "support/temp_dir.h"

namespace tavrin::testing {
namespace {

// 10 MiB, 10 * 1024 * 1024: the largest input that send accepts. The tests below use it exactly
// and with one byte more.
constexpr size_t kMaxFileSize = 10485760;

// Runs the client against a relay from support/relay.h. GoogleTest builds a new fixture object for
// each test, so relay and directories are not shared between tests. Sender and receiver have
// separate directories, so a file found on the receiving side cannot be the one that was sent.
class CommandLine : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test talks to a relay that did
  // not start.
  void SetUp() override { ASSERT_TRUE(relay_.ready()); }

  // Runs `tavrin send` with the given flags and standard input; returns the ID and key.
  Drop Send(std::vector<std::string> flags, std::string stdin_data = "") {
    // The subcommand has to come first; callers pass only the flags that matter to their case.
    flags.insert(flags.begin(), "send");
    flags.insert(flags.end(), {"-host", relay_.url()});
    ProcessOptions options = In(sender_);
    options.stdin_data = std::move(stdin_data);
    ProcessExit sent = RunTavrin(flags, options);
    // ASSERT_ macros need a function that returns void, so a failed send is only recorded here and
    // the caller goes on with whatever LineAfter found.
    EXPECT_EQ(0, sent.status) << sent.out;
    return {LineAfter(sent.out, "ID:  "), LineAfter(sent.out, "KEY: ")};
  }

  // Returns the exit unchecked, unlike Send, because some callers expect the run to fail. The
  // caller also chooses the options, and with them the directory the run works in.
  ProcessExit Get(const Drop& drop, std::vector<std::string> flags, ProcessOptions options) {
    flags.insert(flags.begin(), {"get", "-id", drop.id, "-key", drop.key, "-host", relay_.url()});
    return RunTavrin(flags, options);
  }

  Relay relay_;
  TempDir sender_, receiver_;
};

TEST_F(CommandLine, APipedSecretComesBackExactlyOnStandardOutput) {
  ProcessOptions options = In(sender_);
  options.stdin_data = "hunter2";
  ProcessExit sent =
      RunTavrin({"send", "-file", "-", "-name", "pw.txt", "-host", relay_.url()}, options);
  ASSERT_EQ(0, sent.status) << sent.out;
  EXPECT_TRUE(sent.out.starts_with("Reading standard input...\nEncrypting... Done.\n")) << sent.out;
  Drop drop{LineAfter(sent.out, "ID:  "), LineAfter(sent.out, "KEY: ")};

  // With -out - the content owns standard output and the whole dialogue moves to standard error,
  // so a script can capture the secret without stray text.
  ProcessExit got = Get(drop, {"-out", "-"}, In(receiver_));
  ASSERT_EQ(0, got.status) << got.err;
  EXPECT_EQ("hunter2", got.out);
  EXPECT_TRUE(got.err.starts_with("Connecting to Dead Drop...\n")) << got.err;
  EXPECT_TRUE(got.err.ends_with("Decrypting... Done.\n\n[SUCCESS] Written to standard output\n"))
      << got.err;
  // Writing to standard output must not leave a copy or a temporary file behind.
  EXPECT_TRUE(ListDir(receiver_.path()).empty());
}

// The name the file travels under: its base name, or -name's, or stdin.txt for a pipe.
TEST_F(CommandLine, TheSavedNameFollowsNameOrStandardInput) {
  sender_.Write("dir/report.pdf", "%PDF");
  // The last case gives an empty -name, which counts as no name: the file's base name is used,
  // without its directory.
  const struct {
    std::vector<std::string> flags;
    std::string stdin_data, saved_as;
  } cases[] = {
      {{"-file", "dir/report.pdf", "-name", "q3.pdf"}, "", "downloaded_q3.pdf"},
      {{"-file", "-"}, "%PDF", "downloaded_stdin.txt"},
      {{"-file", "-", "-name", "notes.txt"}, "%PDF", "downloaded_notes.txt"},
      {{"-name", "", "-file", "dir/report.pdf"}, "", "downloaded_report.pdf"},
  };
  for (const auto& c : cases) {
    Drop drop = Send(c.flags, c.stdin_data);
    // A new directory for each case, so a file saved by an earlier case cannot satisfy a later
    // check.
    TempDir into;
    ProcessExit got = Get(drop, {}, In(into));
    ASSERT_EQ(0, got.status) << got.out;
    EXPECT_TRUE(got.out.ends_with("[SUCCESS] Saved as: " + c.saved_as + "\n")) << got.out;
    EXPECT_EQ("%PDF", ReadFileOrMissing(into / c.saved_as)) << c.saved_as;
  }
}

TEST_F(CommandLine, OutSavesIntoADirectoryUnderAPathOrOnStandardOutput) {
  const std::string content = PatternedContent(300000);
  const std::string dir = receiver_.path().string();
  // Makes kept an existing directory, which is why the case without a trailing slash also saves
  // inside it, and gives the old.bin case a file to replace.
  receiver_.Write("kept/old.bin", "old");
  // The first two cases save to the same path, so the second also shows that an earlier download
  // is replaced. In the last case the file on disk has the real bell byte in its name, while the
  // dialogue shows the four characters \x07 in its place.
  const struct {
    std::string out;
    std::string saved_at;  // below the receiver's directory; "" for standard output
    std::string shown;
  } cases[] = {
      {dir + "/kept/", "kept/downloaded_big.bin", "Saved as: " + dir + "/kept/downloaded_big.bin"},
      {dir + "/kept", "kept/downloaded_big.bin", "Saved as: " + dir + "/kept/downloaded_big.bin"},
      {dir + "/kept/new.bin", "kept/new.bin", "Saved as: " + dir + "/kept/new.bin"},
      {dir + "/kept/old.bin", "kept/old.bin", "Saved as: " + dir + "/kept/old.bin"},
      {"-", "", "Written to standard output"},
      // A path the user chose is still shown escaped: a name can hold terminal controls.
      {dir + "/kept/bell\x07.bin", "kept/bell\x07.bin", "Saved as: " + dir + "/kept/bell\\x07.bin"},
  };
  for (const auto& c : cases) {
    // Each target needs its own drop, because a get burns the item it fetches.
    Drop drop = Send({"-file", sender_.Write("big.bin", content).string()});
    ProcessExit got = Get(drop, {"-out", c.out}, In(receiver_));
    ASSERT_EQ(0, got.status) << c.out << got.out << got.err;
    // Only -out - moves the dialogue to standard error; for files it stays on standard output.
    const std::string& dialogue = c.saved_at.empty() ? got.err : got.out;
    EXPECT_TRUE(dialogue.ends_with("\n[SUCCESS] " + c.shown + "\n")) << dialogue;
    if (c.saved_at.empty()) {
      // Comparing inside EXPECT_TRUE keeps a failure from printing 300,000 bytes twice.
      EXPECT_TRUE(got.out == content) << c.out;
    } else {
      EXPECT_EQ("", got.err);
      EXPECT_TRUE(ReadFileOrMissing(receiver_ / c.saved_at) == content) << c.out;
    }
  }
}

// A disk that fills up partway through the write: never a success, never a partial file
// under the name, an existing file untouched; on standard output the bytes already gone stay
// gone, but the run still fails.
TEST_F(CommandLine, OutFailingPartwayIsAFailureForEveryTarget) {
  const std::string content = PatternedContent(300000);
  const std::string dir = receiver_.path().string();
  // Written once, before the loop: every case must fail without touching it, so the same old
  // content is checked after each one.
  receiver_.Write("kept/old.bin", "old");
  // Room for 100,000 of the 300,000 bytes, so the write breaks off after a good part has gone out.
  const uint64_t kRoom = 100000;
  const struct {
    std::string out, error;
  } cases[] = {
      {dir + "/kept/",
       "Error writing file: write " + dir + "/kept/downloaded_big.bin: file too large\n"},
      {dir + "/kept/old.bin",
       "Error writing file: write " + dir + "/kept/old.bin: file too large\n"},
      {"-", "Error writing file: write standard output: file too large\n"},
  };
  for (const auto& c : cases) {
    Drop drop = Send({"-file", sender_.Write("big.bin", content).string()});
    ProcessOptions options = In(receiver_);
    options.file_size_limit = kRoom;
    // A file size limit acts on regular files and not on pipes, so standard output has to be a
    // file for the limit to stop it.
    if (c.out == "-") options.stdout_path = (receiver_ / "stdout").string();
    ProcessExit got = Get(drop, {"-out", c.out}, options);
    EXPECT_EQ(1, got.status) << c.out;
    const std::string& dialogue = c.out == "-" ? got.err : got.out;
    // The error follows a finished decryption, so the failure is in the writing alone.
    EXPECT_TRUE(dialogue.ends_with("Decrypting... Done.\n" + c.error)) << dialogue;
    EXPECT_EQ(dialogue.npos, dialogue.find("[SUCCESS]"));
    EXPECT_EQ("old", ReadFileOrMissing(receiver_ / "kept/old.bin"));
    // The directory holds nothing but the old file, which rules out both a partial download and a
    // forgotten temporary file.
    EXPECT_EQ(std::vector<std::string>{"old.bin"}, ListDir(receiver_ / "kept")) << c.out;
    if (c.out == "-") {
      std::string written = ReadFileOrMissing(receiver_ / "stdout");
      // Standard output cannot be taken back: exactly the bytes that fitted remain, and they are a
      // true beginning of the content.
      EXPECT_EQ(kRoom, written.size());
      EXPECT_TRUE(content.starts_with(written));
      std::filesystem::remove(receiver_ / "stdout");
    }
  }
}

TEST(CommandLineWithFakeRelay, StandardInputIsTakenWholeOrRefusedBeforeAnyUpload) {
  // The limit itself is accepted and one byte more is refused. Terminal input is refused before
  // the "Reading standard input..." line, so the user is not left waiting at a prompt.
  const struct {
    const char* label;
    size_t size;
    bool terminal;
    int status;
    std::string out_start;
    size_t uploads;
  } cases[] = {
      {"10 MiB", kMaxFileSize, false, 0, "Reading standard input...\nEncrypting... Done.\n", 1},
      {"10 MiB + 1", kMaxFileSize + 1, false, 1,
       "Reading standard input...\nError: File exceeds 10MB limit.\n", 0},
      {"a terminal", 0, true, 1,
       "Error: Standard input is a terminal; pipe the file in or name it with -file.\n", 0},
  };
  for (const auto& c : cases) {
    // This relay would accept an upload, so a run with no request was stopped by the client and
    // not by the relay.
    FakeRelay relay(RawReply("HTTP/1.1 200 OK", kFakeItemId));
    ProcessOptions options;
    options.stdin_data = std::string(c.size, 'x');
    options.stdin_terminal = c.terminal;
    ProcessExit sent = RunTavrin({"send", "-file", "-", "-host", relay.url()}, options);
    EXPECT_EQ(c.status, sent.status) << c.label;
    EXPECT_TRUE(sent.out.starts_with(c.out_start)) << c.label << ": " << sent.out;
    // A refusal must print this text and nothing more. After a success the output goes on with a
    // key that differs from run to run, so only its start is compared.
    if (c.status != 0) {
      EXPECT_EQ(c.out_start, sent.out) << c.label;
    }
    EXPECT_EQ(c.uploads, relay.requests().size()) << c.label;
  }
}

// A name longer than any file system takes would make the default relay refuse the largest
// file after its whole upload, and could never be saved whole: it is refused first, counted
// in bytes, from -name or from the file's own name.
TEST(CommandLineWithFakeRelay, ANameOver255BytesIsRefusedBeforeAnyUpload) {
  TempDir dir;
  const std::string file = dir.Write("a.txt", "x").string();
  // 251 + 4 bytes.
  const std::string long_base = std::string(251, 'b') + ".txt";  // 255 bytes, legal on disk
  const std::string long_file = dir.Write(long_base, "x").string();
  // The accented letter takes two bytes in UTF-8. Doubled below, the name has 254 characters but
  // 256 bytes, so a check that counted characters up to 255 would let it through.
  const std::string accented = std::string(126, 'e') + "\xc3\xa9";  // 127 characters, 128 bytes
  // The boundary is 255 bytes, whether the name comes from -name or from the file itself.
  const struct {
    const char* label;
    std::vector<std::string> flags;
    std::string stdin_data;
    int status;
  } cases[] = {
      {"255 bytes", {"-file", file, "-name", std::string(255, 'n')}, "", 0},
      {"256 bytes", {"-file", file, "-name", std::string(256, 'n')}, "", 1},
      {"4,096 bytes", {"-file", file, "-name", std::string(4096, 'n')}, "", 1},
      {"254 characters in 256 bytes", {"-file", file, "-name", accented + accented}, "", 1},
      {"256 bytes, piped", {"-file", "-", "-name", std::string(256, 'n')}, "x", 1},
      {"a file's own name of 255 bytes", {"-file", long_file}, "", 0},
  };
  for (const auto& c : cases) {
    FakeRelay relay(RawReply("HTTP/1.1 200 OK", kFakeItemId));
    std::vector<std::string> args = {"send", "-host", relay.url()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    ProcessOptions options;
    options.stdin_data = c.stdin_data;
    ProcessExit sent = RunTavrin(args, options);
    EXPECT_EQ(c.status, sent.status) << c.label << ": " << sent.out;
    // The error is the entire output, also for the piped case: no "Reading standard input..."
    // comes before it, so the name is checked before the input is read.
    if (c.status != 0) {
      EXPECT_EQ("Error: File name too long.\n", sent.out) << c.label;
    }
    EXPECT_EQ(c.status == 0 ? 1u : 0u, relay.requests().size()) << c.label;
  }
}

TEST(CommandLineWithFakeRelay, ExpireReachesTheRelayAsWholeSecondsAndChangesNoDialogue) {
  // The cases mix the flag's spellings with its units: one dash or two, the value separate or
  // after an equals sign. 10m is 600 seconds, 168h is 168 * 3600 = 604800, and 1.5s is rounded up
  // to 2, since the header carries whole seconds.
  const struct {
    std::vector<std::string> flags;
    std::string header;  // "" for none
  } cases[] = {
      {{}, ""},
      {{"-expire", "10m"}, "600"},
      {{"-expire=1.5s"}, "2"},
      {{"--expire", "168h"}, "604800"},
  };
  TempDir dir;
  const std::string file = dir.Write("a.txt", "x").string();
  for (const auto& c : cases) {
    FakeRelay relay(RawReply("HTTP/1.1 200 OK", kFakeItemId));
    std::vector<std::string> args = {"send", "-file", file, "-host", relay.url()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    ProcessExit sent = RunTavrin(args);
    ASSERT_EQ(0, sent.status) << sent.out;
    // The expected transcript is built without regard to the flag, so a run with -expire must
    // print the same as one without.
    EXPECT_EQ(SendTranscript("a.txt", kFakeItemId, LineAfter(sent.out, "KEY: ")), sent.out);
    std::vector<RecordedRequest> requests = relay.requests();
    ASSERT_EQ(1u, requests.size());
    const RecordedRequest& upload = requests[0];
    // Header gives an empty string for the case without the flag, so presence is checked
    // separately to tell a missing header from an empty one.
    EXPECT_EQ(!c.header.empty(), upload.HasHeader("Tavrin-Expire-After")) << c.header;
    EXPECT_EQ(c.header, upload.Header("Tavrin-Expire-After"));
  }
}

// A wrong -expire or a place -out can never save to stops the run before anything is read,
// sent or burnt.
TEST(CommandLineWithFakeRelay, WrongNewFlagsStopBeforeTheRelayIsAsked) {
  // One relay serves all the cases, so the single count at the end covers every run.
  FakeRelay relay(RawReply("HTTP/1.1 200 OK", kFakeItemId));
  // A bad flag value exits with 2 and writes to standard error, while an unusable -out exits with
  // 1 and writes to standard output. The file missing.txt does not exist, yet the message is about
  // -expire, which shows that flags are judged before the file is opened.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out, err_start;
  } cases[] = {
      {{"send", "-file", "missing.txt", "-expire", "0"},
       2,
       "",
       "invalid value \"0\" for flag -expire: the duration must be positive\nUsage of send:\n"},
      {{"send", "-file", "-", "-expire", "soon"},
       2,
       "",
       "invalid value \"soon\" for flag -expire: invalid duration \"soon\"\nUsage of send:\n"},
      // An unset variable in a script leaves -expire empty: the relay's whole retention was
      // never asked for.
      {{"send", "-file", "missing.txt", "-expire", ""},
       2,
       "",
       "invalid value \"\" for flag -expire: invalid duration \"\"\nUsage of send:\n"},
      {{"get", "-id", "x", "-key", "k", "-out", "/nonexistent/dir/"},
       1,
       "Error writing file: stat /nonexistent/dir/: no such file or directory\n",
       ""},
      {{"get", "-id", "x", "-key", "k", "-out", std::string(256, 'n')},
       1,
       "Error writing file: open " + std::string(256, 'n') + ": file name too long\n",
       ""},
  };
  // Taken by value because the relay's address is appended to the arguments.
  for (auto c : cases) {
    c.args.insert(c.args.end(), {"-host", relay.url()});
    ProcessExit run = RunTavrin(c.args);
    EXPECT_EQ(c.status, run.status) << c.args[1];
    EXPECT_EQ(c.out, run.out);
    EXPECT_TRUE(run.err.starts_with(c.err_start)) << run.err;
  }
  // For get this matters most: a request would burn an item that could not be saved afterwards.
  EXPECT_EQ(0u, relay.requests().size());
}

// An ID is the relay's to choose, and a leading "~" passes every ID check: the line the user
// pastes must not let the shell expand it.
TEST(CommandLineWithFakeRelay, TheRetrieveLineQuotesAnIdTheShellWouldExpand) {
  TempDir dir;
  const std::string file = dir.Write("a.txt", "x").string();
  // One ID that needs quoting and one that does not, so quoting everything would fail as well.
  for (std::string id : {std::string("~root"), std::string(kFakeItemId)}) {
    FakeRelay relay(RawReply("HTTP/1.1 200 OK", id));
    ProcessExit sent = RunTavrin({"send", "-file", file, "-host", relay.url()});
    ASSERT_EQ(0, sent.status) << sent.out;
    const std::string key = LineAfter(sent.out, "KEY: ");
    const std::string shown_id = id == kFakeItemId ? id : "'" + id + "'";
    EXPECT_EQ("-id " + shown_id + " -key " + key, LineAfter(sent.out, "tavrin get "));
    // The ID line is for reading and not for the shell, so it shows the ID without quotes.
    EXPECT_EQ(id, LineAfter(sent.out, "ID:  "));
  }
}

// A relay that lives under a path (behind a proxy) keeps it in the link, and get -link asks
// for the item there.
TEST(CommandLineWithFakeRelay, ALinkWithAPathPrefixRoundTrips) {
  // Shared by the upload and download branches of the handler. It is declared before the relay so
  // that it outlives the handler that refers to it.
  std::string stored;
  FakeRelay relay([&](const RecordedRequest& request, int) {
    if (request.method == "POST" && request.target == "/drop/upload") {
      stored = request.body;
      return RawReply("HTTP/1.1 200 OK", kFakeItemId);
    }
    if (request.target == "/drop/download/" + std::string(kFakeItemId)) {
      return RawReply("HTTP/1.1 200 OK", stored);
    }
    // A client that dropped the /drop prefix would end up here and fail.
    return RawReply("HTTP/1.1 404 Not Found", "gone\n");
  });
  TempDir sender, receiver;
  ProcessExit sent = RunSend(relay.url() + "/drop", sender.Write("a.txt", "prefixed").string(),
                             In(sender), {"-link"});
  ASSERT_EQ(0, sent.status) << sent.out;
  // Only what follows the # is returned, so the front of the link is put back for the get below.
  const std::string link = LineAfter(sent.out, relay.url() + "/drop/#");
  ASSERT_FALSE(link.empty()) << sent.out;
  ProcessExit got = RunTavrin({"get", "-link", relay.url() + "/drop/#" + link}, In(receiver));
  ASSERT_EQ(0, got.status) << got.out;
  EXPECT_EQ("prefixed", ReadFileOrMissing(receiver / "downloaded_a.txt"));
  std::vector<RecordedRequest> requests = relay.requests();
  // One upload and one download; the fragment after the # must not show up in the download's
  // target.
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ("/drop/download/" + std::string(kFakeItemId), requests[1].target);
}

// Lines of text, without their line feeds.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  // A final line feed adds no empty line: "a\nb\n" gives two lines, while "a\n\nb" gives three,
  // the middle one empty.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // After a last line without a line feed this is one past the size, so the loop has to test
    // with less-than and not with inequality.
    start = end + 1;
  }
  return lines;
}

TEST(CommandLineVersion, NamesTheProgramAndItsLibraries) {
  for (std::string word : {"version", "-version", "--version"}) {
    ProcessExit run = RunTavrin({word});
    EXPECT_EQ(0, run.status) << word;
    EXPECT_EQ("", run.err) << word;
    EXPECT_TRUE(run.out.ends_with("\n")) << word;
    std::vector<std::string> lines = Lines(run.out);
    // Fatal, because the checks below index all five lines.
    ASSERT_EQ(5u, lines.size()) << run.out;
    // Position 7 is just past "tavrin ", so the rest of the line may hold only digits and dots,
    // with no suffix.
    EXPECT_TRUE(lines[0].starts_with("tavrin ") &&
                lines[0].find_first_not_of("0123456789.", 7) == std::string::npos)
        << lines[0];
    EXPECT_TRUE(lines[1].starts_with("OpenSSL 3.")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("libcurl ")) << lines[2];
    EXPECT_TRUE(lines[3].starts_with("Boost 1.")) << lines[3];
    EXPECT_TRUE(lines[4].starts_with("GCC ") || lines[4].starts_with("clang ")) << lines[4];
  }
}

}  // namespace
}  // namespace tavrin::testing
