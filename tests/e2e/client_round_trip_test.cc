// `tavrin send` and `tavrin get` through a real relay process: files travel byte for byte,
// items go out once, and every refusal reaches the user as its own line.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/base64.h"
#include "crypto/envelope.h"
#include "support/drop_client.h"
#include "support/raw_http.h"
#include "support/relay.h"
#include "support/sealed.h"
#include "support/temp_dir.h"

namespace tavrin::testing {
namespace {

// Gives the whole expected output of a get that saved a file: GetTranscript supplies the lines
// before, and this adds the ending. The caller passes the name as it lands on disk, "downloaded_"
// included, so a test states the cleaned name itself.
std::string SavedTranscript(std::string_view saved_as) {
  return GetTranscript("Done.\n\n[SUCCESS] Saved as: " + std::string(saved_as) + "\n");
}

// Each test gets its own relay process and two empty directories. Sender and receiver share
// nothing but the relay, so a listing of one side shows only what that side's runs left there.
class ClientRoundTrip : public ::testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, so no test runs against a relay that
  // did not start.
  void SetUp() override { ASSERT_TRUE(relay_.ready()); }

  // Sends a file written under the sender's directory and returns the item ID and key.
  Drop Send(std::string_view relative_path, std::string_view content) {
    // The checks in this helper and the next are EXPECT, because ASSERT needs a function that
    // returns void. After a failed send the caller still gets a Drop, whose fields may be empty.
    std::string path = sender_.Write(relative_path, content).string();
    ProcessExit sent = RunSend(relay_.url(), path, In(sender_));
    EXPECT_EQ(0, sent.status) << sent.out;
    return {LineAfter(sent.out, "ID:  "), LineAfter(sent.out, "KEY: ")};
  }

  // Uploads envelope text the way any HTTP client could, and returns the item ID.
  std::string UploadRaw(std::string_view envelope) {
    // The reply body is used as the ID untrimmed, so the relay must answer with the bare ID.
    HttpReply reply = Exchange(relay_.port(), "POST", "/upload", envelope);
    EXPECT_EQ(200, reply.status);
    return reply.body;
  }

  ProcessExit Get(const Drop& drop) {
    // get saves into its current directory, hence the run in receiver_.
    return RunGet(relay_.url(), drop.id, drop.key, In(receiver_));
  }

  Relay relay_;
  TempDir sender_, receiver_;
};

TEST_F(ClientRoundTrip, FilesArriveByteForByteWithTheExactDialogue) {
  // 5,242,877 bytes, which leaves 2 over when divided by 3, so the base64 form of the content ends
  // in padding.
  const std::string binary = PatternedContent(5 * 1024 * 1024 - 3);
  const struct {
    std::string_view path, content, saved_as;
  } cases[] = {
      {"empty.txt", "", "downloaded_empty.txt"},
      {"dir/sub/report.pdf", "%PDF-1.4 small", "downloaded_report.pdf"},
      {"photo.raw", binary, "downloaded_photo.raw"},
  };
  for (const auto& c : cases) {
    std::string path = sender_.Write(c.path, c.content).string();
    ProcessExit sent = RunSend(relay_.url(), path, In(sender_));
    ASSERT_EQ(0, sent.status) << sent.out;
    Drop drop{LineAfter(sent.out, "ID:  "), LineAfter(sent.out, "KEY: ")};
    EXPECT_EQ(36u, drop.id.size()) << c.path;
    // 43 characters and one pad: the base64 form of a 32-byte key.
    EXPECT_EQ(44u, drop.key.size()) << c.path;
    if (c.content.size() < 1000) {
      // For a path without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the
      // whole name. In "dir/sub/report.pdf" the last slash is at 7, so the name starts at 8.
      EXPECT_EQ(SendTranscript(c.path.substr(c.path.rfind('/') + 1), drop.id, drop.key), sent.out);
    }
    // Holds for the later cases only because each get before them emptied the storage.
    EXPECT_EQ(std::vector<std::string>{drop.id}, ListDir(relay_.storage()));

    ProcessExit got = Get(drop);
    ASSERT_EQ(0, got.status) << got.out;
    if (c.content.size() < 1000) {
      EXPECT_EQ(SavedTranscript(c.saved_as), got.out);
    }
    // The first and the last match being at one place rules out a second full bar, also for the
    // large file, whose transcript is not compared.
    EXPECT_EQ(got.out.find("100.00%"), got.out.rfind("100.00%")) << "one full bar";
    // Compared with a plain == so that a mismatch does not print megabytes of content.
    EXPECT_TRUE(ReadFileOrMissing(receiver_ / c.saved_as) == c.content) << c.path;
    EXPECT_TRUE(ListDir(relay_.storage()).empty());
  }
}

TEST_F(ClientRoundTrip, AnItemGoesOutOnlyOnce) {
  Drop drop = Send("a.txt", "once");
  ASSERT_EQ(0, Get(drop).status);
  ProcessExit again = Get(drop);
  EXPECT_EQ(1, again.status);
  // The refusal follows the connecting line directly: no progress is drawn and no decryption is
  // tried.
  EXPECT_EQ("Connecting to Dead Drop...\nError: File not found, expired, or already retrieved.\n",
            again.out);
}

TEST_F(ClientRoundTrip, AWrongKeyFailsAndUsesTheItemUp) {
  Drop drop = Send("a.txt", "guarded");
  Result<crypto::SecretBytes> other = crypto::GenerateKey();
  ASSERT_TRUE(other.ok());
  // The other key is well formed, so it passes the client's format check and the download really
  // starts.
  Drop wrong{drop.id, base64::Encode(other->view(), base64::Alphabet::kUrlSafe)};
  ProcessExit got = Get(wrong);
  EXPECT_EQ(1, got.status);
  EXPECT_EQ(GetTranscript("\nError: Decryption failed. Incorrect key?\n"), got.out);
  // Even the right key comes too late, since the failed attempt already took the item from the
  // relay.
  EXPECT_EQ(1, Get(drop).status);
  EXPECT_TRUE(ListDir(receiver_.path()).empty());
}

TEST_F(ClientRoundTrip, MalformedKeyTextIsRefusedBeforeTheItemIsTouched) {
  Drop drop = Send("a.txt", "still here");
  std::string unpadded = drop.key.substr(0, drop.key.size() - 1);
  // "+" and "/" do not belong to the URL-safe alphabet. The length stays at 44, so the alphabet is
  // the only thing wrong.
  std::string standard = "+/" + drop.key.substr(2);
  // "a2V5" is good base64, but of three bytes: no AES key.
  for (const std::string& key :
       {unpadded, standard, std::string("not a key"), std::string("a2V5")}) {
    ProcessExit got = Get({drop.id, key});
    EXPECT_EQ(1, got.status) << key;
    EXPECT_EQ("Error: Invalid key format.\n", got.out) << key;
  }
  // The proof that none of the refused runs reached the item. It has to come last, because a
  // successful get uses the item up.
  ProcessExit got = Get(drop);
  ASSERT_EQ(0, got.status) << got.out;
  EXPECT_EQ("still here", ReadFileOrMissing(receiver_ / "downloaded_a.txt"));
}

TEST_F(ClientRoundTrip, ASavedFileReplacesOneOfTheSameName) {
  // Longer than the new content (27 bytes against 3), so a save that did not truncate would leave
  // a visible tail.
  receiver_.Write("downloaded_a.txt", "an older and longer content");
  ASSERT_EQ(0, chmod((receiver_ / "downloaded_a.txt").c_str(), 0600));
  // The client inherits this mask, so it must be set before the run. It is put back before the
  // first ASSERT that could leave the test early.
  mode_t old_mask = umask(022);
  ProcessExit got = Get(Send("a.txt", "new"));
  umask(old_mask);
  ASSERT_EQ(0, got.status) << got.out;
  EXPECT_EQ("new", ReadFileOrMissing(receiver_ / "downloaded_a.txt"));
  struct stat info;
  ASSERT_EQ(0, stat((receiver_ / "downloaded_a.txt").c_str(), &info));
  // 0666 less the mask 022. Writing into the old file in place would have kept its 0600.
  EXPECT_EQ(0644u, info.st_mode & 0777);
  // Also shows that no temporary file stays beside the saved one.
  EXPECT_EQ(std::vector<std::string>{"downloaded_a.txt"}, ListDir(receiver_.path()));
}

TEST_F(ClientRoundTrip, NamesThatClimbOrHoldDirectoriesLandInTheCurrentDirectory) {
  const struct {
    // The name as it stands inside JSON quotes, already escaped: the backslash case reaches the
    // client as ..\..\win.txt.
    std::string_view json_name, saved_as;
  } cases[] = {
      {"sub/x.txt", "downloaded_x.txt"},
      {"../../../tmp/y.txt", "downloaded_y.txt"},
      {"..\\\\..\\\\win.txt", "downloaded_win.txt"},
      {"..", "downloaded_.."},
      {"", "downloaded_"},
  };
  Result<crypto::SecretBytes> key = crypto::GenerateKey();
  ASSERT_TRUE(key.ok());
  std::string key_text = base64::Encode(key->view(), base64::Alphabet::kUrlSafe);
  for (const auto& c : cases) {
    // The record is built by hand, so names go in exactly as listed. "aGk=" is base64 for "hi".
    std::string record = "{\"filename\":\"" + std::string(c.json_name) + "\",\"data\":\"aGk=\"}";
    Result<std::string> envelope = crypto::Encrypt(record, key->view());
    ASSERT_TRUE(envelope.ok());
    ProcessExit got = Get({UploadRaw(*envelope), key_text});
    ASSERT_EQ(0, got.status) << got.out;
    EXPECT_EQ(SavedTranscript(c.saved_as), got.out);
    EXPECT_EQ("hi", ReadFileOrMissing(receiver_ / c.saved_as)) << c.json_name;
  }
  // One file for each case: the five names are distinct, so none replaced another and nothing else
  // was written.
  EXPECT_EQ(5u, ListDir(receiver_.path()).size());
}

TEST_F(ClientRoundTrip, LegacyTextIsShownNotSaved) {
  const std::string text = "Plain words, sealed without a record.\nSecond line, no line feed";
  // The sealed text is not a JSON record, which sends get down its legacy path: it prints the text
  // and saves nothing.
  Sealed sealed = SealByHand(text);
  ProcessExit got = Get({UploadRaw(sealed.envelope), sealed.key});
  EXPECT_EQ(0, got.status);
  // The text ends the output exactly as sealed, with no line feed added.
  EXPECT_EQ(GetTranscript("\nWarning: Legacy text format detected.\n" + text), got.out);
  EXPECT_TRUE(ListDir(receiver_.path()).empty());
}

TEST_F(ClientRoundTrip, AHostWithATrailingSlashEndsInMethodNotAllowedForSend) {
  std::string path = sender_.Write("a.txt", "x").string();
  ProcessExit sent = RunSend(relay_.url() + "/", path, In(sender_));
  EXPECT_EQ(1, sent.status);
  EXPECT_TRUE(sent.out.ends_with("\nServer Error: 405 Method Not Allowed\n")) << sent.out;
  EXPECT_EQ("", LineAfter(sent.out, "KEY: "));
  EXPECT_TRUE(ListDir(relay_.storage()).empty());

  // Sent through the plain URL, since send fails with the slash; only the get that follows uses
  // it.
  Drop drop = Send("b.txt", "found anyway");
  ProcessExit got = RunGet(relay_.url() + "/", drop.id, drop.key, In(receiver_));
  EXPECT_EQ(0, got.status) << got.out;
  EXPECT_EQ("found anyway", ReadFileOrMissing(receiver_ / "downloaded_b.txt"));
}

// The default limit is the largest envelope send makes: the largest file it accepts, under
// a name of the longest length a file system allows, every byte of it quoted in six.
TEST(ClientDefaults, ADefaultRelayTakesTheLargestFileADefaultClientSends) {
  RelayOptions options;
  // With no value set, the relay runs under its own default limit.
  options.max_file_size.reset();
  Relay relay(options);
  ASSERT_TRUE(relay.ready());
  TempDir dir;
  const std::string name(255, '&');
  ProcessExit sent = RunSend(relay.url(), dir.Write(name, std::string(10485760, 'z')).string(), {});
  EXPECT_EQ(0, sent.status) << sent.out;
  ASSERT_EQ(1u, ListDir(relay.storage()).size());
  // The file's base64 is 13,981,016 bytes; with the name and the JSON around it the record comes
  // to 13,982,571. Encryption adds a few bytes, and the envelope's own base64 makes 4,660,867
  // groups of four, or 18,643,468. A change to the record or envelope format moves this number and
  // the relay's default with it.
  EXPECT_EQ(18643468u, std::filesystem::file_size(relay.storage() / ListDir(relay.storage())[0]))
      << "exactly the limit";
}

TEST(ClientRefusals, ARelayWithASmallLimitRefusesTheUpload) {
  RelayOptions options;
  options.max_file_size = 100;
  Relay relay(options);
  ASSERT_TRUE(relay.ready());
  TempDir dir;
  ProcessExit sent = RunSend(relay.url(), dir.Write("a.txt", std::string(4000, 'a')).string(), {});
  EXPECT_EQ(1, sent.status);
  EXPECT_TRUE(sent.out.ends_with("\nServer Error: 413 Request Entity Too Large\n")) << sent.out;
  EXPECT_EQ(sent.out.npos, sent.out.find("KEY"));
  // A refused upload must not leave a partial item in the storage.
  EXPECT_TRUE(ListDir(relay.storage()).empty());
}

TEST(ClientRefusals, NoRelayListening) {
  TempDir dir;
  std::string host = "http://127.0.0.1:" + std::to_string(FreePort());
  ProcessExit sent = RunSend(host, dir.Write("a.txt", "x").string(), {});
  EXPECT_EQ(1, sent.status);
  EXPECT_TRUE(
      sent.out.starts_with("Reading a.txt...\nEncrypting... Done.\n"
                           "Uploading to Dead Drop...\n"))
      << sent.out;
  // Compared only up to the colon; the system's reason for the failure follows it.
  EXPECT_NE(sent.out.npos, sent.out.find("\nConnection error: Post \"" + host + "/upload\": "))
      << sent.out;
  EXPECT_EQ(sent.out.npos, sent.out.find("KEY"));

  // The ID and the key must both pass the client's format checks, or get would stop before it
  // tries to connect.
  ProcessExit got = RunGet(host, "some-id", std::string(43, 'k') + "=", In(dir));
  EXPECT_EQ(1, got.status);
  EXPECT_TRUE(got.out.starts_with("Connecting to Dead Drop...\nConnection error: Get \"" + host +
                                  "/download/some-id\": "))
      << got.out;
}

TEST(ClientRefusals, HostsThatAreNoUsableUrl) {
  TempDir dir;
  std::string file = dir.Write("a.txt", "x").string();
  const struct {
    std::string host, error;
  } cases[] = {
      {"127.0.0.1:8080",
       "parse \"127.0.0.1:8080/upload\": first path segment in URL cannot contain colon"},
      {"localhost:8080",
       "Post \"localhost:8080/upload\": unsupported protocol scheme \"localhost\""},
      {"relay.example", "Post \"relay.example/upload\": unsupported protocol scheme \"\""},
  };
  for (const auto& c : cases) {
    ProcessExit sent = RunSend(c.host, file, {});
    EXPECT_EQ(1, sent.status) << c.host;
    EXPECT_TRUE(
        sent.out.ends_with("Uploading to Dead Drop...\n\nConnection error: " + c.error + "\n"))
        << sent.out;
  }
}

TEST(ClientRefusals, FilesThatCannotBeSent) {
  TempDir dir;
  // Nothing listens here, and the expected outputs hold no connection error: these files are
  // refused before any upload starts.
  std::string host = "http://127.0.0.1:" + std::to_string(FreePort());
  std::string missing = (dir / "missing.txt").string();
  std::string folder = (dir / "folder").string();
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  std::string gone_with_escape = (dir / "gone\x1b[2J.txt").string();
  // The literal is split because "e" is a hex digit and would otherwise be read as part of \x07.
  std::string folder_with_escape = (dir /
                                    "fold\x1b]0;t\x07"
                                    "er")
                                       .string();
  ASSERT_EQ(0, mkdir(folder_with_escape.c_str(), 0755));
  std::string big = (dir / "big.bin").string();
  // One byte over the limit of 10,485,760. truncate extends the empty file without writing the
  // data.
  ASSERT_EQ(0, truncate(dir.Write("big.bin", "").c_str(), 10485761));
  const struct {
    std::string path, out;
  } cases[] = {
      {missing, "Error: File not found: stat " + missing + ": no such file or directory\n"},
      {big, "Error: File exceeds 10MB limit.\n"},
      {"/dev/zero", "Reading zero...\nError: File exceeds 10MB limit.\n"},
      {folder, "Reading folder...\nError: Cannot read file: read " + folder + ": is a directory\n"},
      // Paths reach the terminal escaped.
      {gone_with_escape, "Error: File not found: stat " + (dir / "gone\\x1b[2J.txt").string() +
                             ": no such file or directory\n"},
      {folder_with_escape, "Reading fold\\x1b]0;t\\x07er...\nError: Cannot read file: read " +
                               (dir / "fold\\x1b]0;t\\x07er").string() + ": is a directory\n"},
  };
  // /dev/zero reports a size of 0, so it passes the size check that stops big.bin and is caught
  // only while being read. That is why its output has a "Reading" line and big.bin's has none.
  for (const auto& c : cases) {
    ProcessExit sent = RunSend(host, c.path, {});
    EXPECT_EQ(1, sent.status) << c.path;
    EXPECT_EQ(c.out, sent.out);
  }
  // One byte less puts the file exactly at the limit, which is still accepted.
  ASSERT_EQ(0, truncate(big.c_str(), 10485760));
  ProcessExit at_limit = RunSend(host, big, {});
  // Only the start is compared, since the upload that follows finds no relay.
  EXPECT_TRUE(at_limit.out.starts_with("Reading big.bin...\nEncrypting... Done.\n"))
      << at_limit.out;
}

}  // namespace
}  // namespace tavrin::testing
