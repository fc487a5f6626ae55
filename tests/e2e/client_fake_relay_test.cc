// `tavrin send` and `tavrin get` against a scripted relay, for replies a real relay never
// gives: redirects, bodies that break off, gzip coding, odd names, legacy text, damaged items.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/drop_client.h"
#include "support/fake_relay.h"
#include "support/pieces.h"
#include "support/raw_http.h"
#include "support/sealed.h"
#include "support/temp_dir.h"

namespace tavrin::testing {
namespace {

TEST(ClientWithFakeRelay, SendShowsTheWholeDialogueAndUploadsOnlyEnvelopeText) {
  TempDir dir;
  FakeRelay relay(OkReply(kFakeItemId));
  // The file lies in a subdirectory, but the transcript below names only notes.txt.
  ProcessExit sent = RunSend(relay.url(), dir.Write("sub/notes.txt", "secret words").string(), {});
  ASSERT_EQ(0, sent.status) << sent.out;
  std::string key = LineAfter(sent.out, "KEY: ");
  EXPECT_EQ(SendTranscript("notes.txt", kFakeItemId, key), sent.out);
  EXPECT_EQ("", sent.err);
  // 32 bytes in base64 take 44 characters, the padding included.
  EXPECT_EQ(44u, key.size());
  std::string envelope = relay.requests().at(0).body;
  // Neither the content nor the file's name may be readable in what the relay receives.
  EXPECT_EQ(envelope.npos, envelope.find("secret"));
  EXPECT_EQ(envelope.npos, envelope.find("notes"));
  // The URL-safe base64 alphabet, with - and _ in place of + and /, and = for padding.
  EXPECT_EQ(envelope.npos,
            envelope.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_="));
}

TEST(ClientWithFakeRelay, KeepMethodRedirectsAreTheUploadsReply) {
  // Both statuses ask for the same method and body again. The client does not send the upload a
  // second time but reports the status as the server's answer, after a bar that is already full.
  for (std::string_view status : {"307 Temporary Redirect", "308 Permanent Redirect"}) {
    TempDir dir;
    FakeRelay relay(RawReply("HTTP/1.1 " + std::string(status), "", {"Location: /upload2"}));
    ProcessExit sent = RunSend(relay.url(), dir.Write("a.txt", "x").string(), {});
    EXPECT_EQ(1, sent.status);
    EXPECT_TRUE(
        sent.out.ends_with(std::string(kFullBar) + "\nServer Error: " + std::string(status) + "\n"))
        << sent.out;
    // Nothing was stored, so a key would only mislead the user.
    EXPECT_EQ("", LineAfter(sent.out, "KEY: "));
    EXPECT_EQ(1u, relay.requests().size());
  }
}

TEST(ClientWithFakeRelay, AMovedUploadIsAskedForAgainAsAGet) {
  TempDir dir;
  // A 301 answer to a POST is commonly followed with a GET. The new address refuses that method,
  // and it is this second reply, the 405, that the user sees.
  FakeRelay relay([](const RecordedRequest& request, int) {
    if (request.target == "/upload") {
      return RawReply("HTTP/1.1 301 Moved Permanently", "", {"Location: /clean"});
    }
    return RawReply("HTTP/1.1 405 Method Not Allowed", "Method not allowed\n");
  });
  ProcessExit sent = RunSend(relay.url(), dir.Write("a.txt", "x").string(), {});
  EXPECT_EQ(1, sent.status);
  EXPECT_TRUE(sent.out.ends_with("\nServer Error: 405 Method Not Allowed\n")) << sent.out;
  std::vector<RecordedRequest> requests = relay.requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ("GET", requests[1].method);
  EXPECT_EQ("/clean", requests[1].target);
}

TEST(ClientWithFakeRelay, EndlessRedirectsStopAfterTenRequests) {
  // The number counts from 0, so the tenth request is answered with /hop/10. That address is named
  // in the error but is not requested.
  FakeRelay relay([](const RecordedRequest&, int number) {
    return RawReply("HTTP/1.1 302 Found", "", {"Location: /hop/" + std::to_string(number + 1)});
  });
  TempDir dir;
  // The key is made up but has the usual 44 characters; the run ends before there is anything to
  // decrypt.
  ProcessExit got = RunGet(relay.url(), "x", std::string(43, 'k') + "=", In(dir));
  EXPECT_EQ(1, got.status);
  EXPECT_EQ(
      "Connecting to Dead Drop...\nConnection error: Get \"/hop/10\": stopped after 10 "
      "redirects\n",
      got.out);
  // Checked before the send below, so these ten belong to the get alone.
  EXPECT_EQ(10u, relay.requests().size());

  // The same relay keeps counting, so the next ten requests end with a pointer to /hop/20.
  ProcessExit sent = RunSend(relay.url(), dir.Write("a.txt", "x").string(), {});
  EXPECT_EQ(1, sent.status);
  EXPECT_TRUE(
      sent.out.ends_with("\nConnection error: Post \"/hop/20\": stopped after 10 redirects\n"))
      << sent.out;
}

TEST(ClientWithFakeRelay, ABrokenOffReplyIsAConnectionErrorNeverASuccess) {
  TempDir dir;
  // Announces 36 bytes and delivers 11. A client that took what had arrived would print a cut ID
  // that fetches nothing, next to a key for it.
  FakeRelay short_id("HTTP/1.1 200 OK\r\nContent-Length: 36\r\n\r\n5f0c8a52-3d");
  ProcessExit sent = RunSend(short_id.url(), dir.Write("a.txt", "x").string(), {});
  EXPECT_EQ(1, sent.status);
  EXPECT_NE(sent.out.npos, sent.out.find(std::string(kFullBar) + "\nConnection error: Post \"" +
                                         short_id.url() + "/upload\": "))
      << sent.out;
  EXPECT_EQ(sent.out.npos, sent.out.find("KEY"));
  EXPECT_EQ(sent.out.npos, sent.out.find("[SECURE DROP CREATED]"));

  Sealed sealed = SealWithSend("a.txt", std::string(5000, 'a'));
  // The full length is announced but only half of the envelope follows, so the loss shows in the
  // transfer itself, before the item's tag comes into play.
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(sealed.envelope.size()) + "\r\n\r\n";
  FakeRelay short_item(head + sealed.envelope.substr(0, sealed.envelope.size() / 2));
  ProcessExit got = RunGet(short_item.url(), "x", sealed.key, In(dir));
  EXPECT_EQ(1, got.status);
  EXPECT_NE(got.out.npos,
            got.out.find("\nConnection error: Get \"" + short_item.url() + "/download/x\": "))
      << got.out;
  // The failure is reported as a connection error, and not as a wrong key, which would send the
  // user looking in the wrong place.
  EXPECT_EQ(got.out.npos, got.out.find("Decrypting"));
  // Only the file written for the send above is there, so the broken download left nothing.
  EXPECT_EQ(std::vector<std::string>{"a.txt"}, ListDir(dir.path()));
}

TEST(ClientWithFakeRelay, AnAnnouncedLengthEndsTheProgressLineOnce) {
  std::string content(300000, '\0');
  // The pattern repeats every 251 bytes, which fits no power of two, so a block that is lost,
  // doubled or out of place changes the content.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
  Sealed sealed = SealWithSend("big.bin", content);
  FakeRelay relay(OkReply(sealed.envelope));
  TempDir dir;
  ProcessExit got = RunGet(relay.url(), "x", sealed.key, In(dir));
  ASSERT_EQ(0, got.status) << got.out;
  EXPECT_TRUE(got.out.starts_with("Connecting to Dead Drop...\n\r\x1b[36mProgress: [")) << got.out;
  EXPECT_TRUE(got.out.ends_with(std::string(kFullBar) +
                                "Decrypting... Done.\n\n[SUCCESS] Saved as: downloaded_big.bin\n"))
      << got.out;
  // The first and the last match are at the same place, so the full bar is drawn exactly once.
  EXPECT_EQ(got.out.find("100.00%"), got.out.rfind("100.00%"));
  EXPECT_TRUE(ReadFileOrMissing(dir / "downloaded_big.bin") == content);
}

TEST(ClientWithFakeRelay, AnItemArrivingInOddPiecesIsDecodedWhole) {
  // Chunks of 1 to 7 bytes come to the client as pieces that split base64 groups anywhere.
  std::string content(20000, '\0');
  // Since 13 is odd, the pattern runs through all 256 byte values.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 % 256);
  Sealed sealed = SealWithSend("odd.bin", content);
  // The chunk sizes are mostly no multiple of 4, the length of a base64 group, so the decoder has
  // to carry unfinished groups from one piece to the next.
  const std::string chunked = ChunkedBody(CutInSizes(sealed.envelope, {1, 2, 3, 4, 5, 6, 7}));
  FakeRelay relay(RawReply("HTTP/1.1 200 OK", chunked, {"Transfer-Encoding: chunked"}));
  TempDir dir;
  ProcessExit got = RunGet(relay.url(), "x", sealed.key, In(dir));
  ASSERT_EQ(0, got.status) << got.out;
  EXPECT_TRUE(got.out.ends_with("Decrypting... Done.\n\n[SUCCESS] Saved as: downloaded_odd.bin\n"))
      << got.out;
  EXPECT_TRUE(ReadFileOrMissing(dir / "downloaded_odd.bin") == content);
}

TEST(ClientWithFakeRelay, AGzipCodedItemIsDecodedAndDrawnAgainstTheEstimate) {
  Sealed sealed = SealWithSend("z.txt", "zipped content");
  // The length on the wire is that of the compressed bytes, so it does not tell how long the
  // envelope will be.
  FakeRelay relay(RawReply("HTTP/1.1 200 OK", Gzip(sealed.envelope), {"Content-Encoding: gzip"}));
  TempDir dir;
  ProcessExit got = RunGet(relay.url(), "x", sealed.key, In(dir));
  ASSERT_EQ(0, got.status) << got.out;
  // The progress line still ends on some percentage, directly followed by the decryption, but it
  // does not claim 100.00%.
  EXPECT_NE(got.out.npos, got.out.find("%\x1b[0mDecrypting... Done.\n")) << got.out;
  EXPECT_EQ(got.out.npos, got.out.find("100.00%"));
  EXPECT_EQ("zipped content", ReadFileOrMissing(dir / "downloaded_z.txt"));
}

TEST(ClientWithFakeRelay, ProxyVariablesNeverApplyToTheLocalMachine) {
  // Nothing is meant to listen on this port, so a request sent through the proxy would fail.
  std::string dead_proxy = "http://127.0.0.1:" + std::to_string(FreePort());
  ProcessOptions options;
  // Programs differ in which case of these names they read, so both are set.
  for (const char* name :
       {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    options.env[name] = dead_proxy;
  }
  // An exemption inherited from the environment would hide a client that lacks its own rule for
  // the local machine.
  options.unset_env = {"NO_PROXY", "no_proxy"};
  Sealed sealed = SealWithSend("p.txt", "through no proxy");
  // The upload's body is ignored: get receives the item sealed above, whatever send delivered.
  FakeRelay relay([&](const RecordedRequest& request, int) {
    return request.method == "POST" ? OkReply(kFakeItemId) : OkReply(sealed.envelope);
  });
  TempDir dir;
  options.cwd = dir.path().string();
  std::string by_name = "http://localhost:" + std::to_string(relay.port());
  // The rule has to hold for the relay's own address and for the name localhost alike.
  for (const std::string& host : {relay.url(), by_name}) {
    ProcessExit sent = RunSend(host, dir.Write("p.txt", "x").string(), options);
    EXPECT_EQ(0, sent.status) << host << "\n" << sent.out;
    ProcessExit got = RunGet(host, "x", sealed.key, options);
    EXPECT_EQ(0, got.status) << host << "\n" << got.out;
  }
  EXPECT_EQ("through no proxy", ReadFileOrMissing(dir / "downloaded_p.txt"));
}

TEST(ClientWithFakeRelay, ControlBytesInTheSendersNameNeverReachTheTerminal) {
  // Holds an escape, a bell and a carriage return. Together the first two would form a sequence
  // that sets a terminal's title.
  std::string name = "evil\x1b]0;owned\x07name\r.txt";
  Sealed sealed = SealWithSend(name, "payload");
  FakeRelay relay(OkReply(sealed.envelope));
  TempDir dir;
  ProcessExit got = RunGet(relay.url(), "x", sealed.key, In(dir));
  ASSERT_EQ(0, got.status) << got.out;
  // Each of the three control bytes becomes one underscore, and the printable rest, such as
  // "]0;owned", stays. The file on disk has the same cleaned name as the message.
  EXPECT_TRUE(got.out.ends_with("\n[SUCCESS] Saved as: downloaded_evil_]0;owned_name_.txt\n"))
      << got.out;
  EXPECT_EQ("payload", ReadFileOrMissing(dir / "downloaded_evil_]0;owned_name_.txt"));
}

TEST(ClientWithFakeRelay, LegacyTextIsPrintedExactly) {
  const std::string text = "Meet at the usual place.\n\tNo line feed after this";
  // Seals the bare text without a payload record around it, which is what makes get treat it as
  // legacy text.
  Sealed sealed = SealByHand(text);
  FakeRelay relay(OkReply(sealed.envelope));
  TempDir dir;
  ProcessExit got = RunGet(relay.url(), "x", sealed.key, In(dir));
  EXPECT_EQ(0, got.status);
  // The text ends without a line feed, and the output must end there too.
  EXPECT_EQ(GetTranscript("\nWarning: Legacy text format detected.\n" + text), got.out);
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

// With -out, text that is no payload record goes where -out says, byte for byte, as a file
// would: a script must never read success from a run that wrote nothing.
TEST(ClientWithFakeRelay, LegacyTextGoesWhereOutSays) {
  // The length is given because the text holds a zero byte: without it the string would end after
  // 22 bytes and lose "binary".
  const std::string text = std::string("Meet at \x1b[1mnoon\x1b[0m.\n\0binary", 29);
  Sealed sealed = SealByHand(text);
  // Legacy text carries no file name, so in a directory it is saved as the bare prefix
  // "downloaded_". Both spellings of the directory must lead there.
  const struct {
    std::string out, saved_as, file;  // file: "" for standard output
  } cases[] = {
      {"report.pdf", "Saved as: report.pdf", "report.pdf"},
      {"saved", "Saved as: saved/downloaded_", "saved/downloaded_"},
      {"saved/", "Saved as: saved/downloaded_", "saved/downloaded_"},
      {"-", "Written to standard output", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("-out " + c.out);
    FakeRelay relay(OkReply(sealed.envelope));
    TempDir dir;
    // Must exist before the run, or "saved" without a slash would name a new file.
    ASSERT_EQ(0, mkdir((dir / "saved").c_str(), 0755));
    ProcessExit got = RunTavrin(
        {"get", "-id", "x", "-key", sealed.key, "-host", relay.url(), "-out", c.out}, In(dir));
    EXPECT_EQ(0, got.status);
    const std::string& dialogue = c.file.empty() ? got.err : got.out;
    EXPECT_TRUE(
        dialogue.ends_with("Decrypting... \nWarning: Legacy text format detected.\n\n"
                           "[SUCCESS] " +
                           c.saved_as + "\n"))
        << dialogue;
    // The escape sequences and the zero byte have to arrive unchanged, whether in the file or on
    // standard output.
    EXPECT_EQ(text, c.file.empty() ? got.out : ReadFileOrMissing(dir / c.file));
  }
}

// get opens an item while it arrives, so most of a damaged item has been decrypted before
// the tag at its very end is checked: none of it may be shown, saved or left behind.
TEST(ClientWithFakeRelay, ADamagedItemShowsAndLeavesNothingWhateverTheTarget) {
  const std::string content(300000, 'c');
  Sealed sealed = SealWithSend("x.txt", content);
  const std::string& good = sealed.envelope;
  // Replaces one character with another from the base64 alphabet, and with a different one in
  // either case, so the envelope still decodes but holds other bytes.
  auto changed = [&](size_t at) {
    std::string text = good;
    text[at] = text[at] == 'A' ? 'B' : 'A';
    return text;
  };
  const std::string wrong_key = "Decrypting... \nError: Decryption failed. Incorrect key?\n";
  const std::string damaged = "Decrypting... \nError: Decryption failed. The item is damaged.\n";
  // Sealed text that does not open reads like a wrong key; text that is no envelope at all
  // cannot be one.
  const struct {
    std::string label, envelope, line;
  } items[] = {
      {"the tag changed", changed(good.size() - 4), wrong_key},
      {"the ciphertext changed", changed(good.size() / 2), wrong_key},
      {"the nonce changed", changed(2), wrong_key},
      {"the tag cut off", good.substr(0, good.size() - 24), wrong_key},
      {"a bad character at the end", good.substr(0, good.size() - 4) + "*AAA", damaged},
      {"too short for a nonce and a tag", good.substr(0, 36), damaged},
      {"empty", "", damaged},
  };
  for (const auto& item : items) {
    // An empty value means that -out is not given at all, which saves into the working directory.
    for (std::string out : {"", "-", "saved/"}) {
      SCOPED_TRACE(item.label + ", -out " + out);
      FakeRelay relay(OkReply(item.envelope));
      TempDir dir;
      ASSERT_EQ(0, mkdir((dir / "saved").c_str(), 0755));
      ProcessOptions options = In(dir);
      ProcessExit got = out.empty() ? RunGet(relay.url(), "x", sealed.key, options)
                                    : RunTavrin({"get", "-id", "x", "-key", sealed.key, "-host",
                                                 relay.url(), "-out", out},
                                                options);
      EXPECT_EQ(1, got.status);
      const std::string& dialogue = out == "-" ? got.err : got.out;
      EXPECT_TRUE(dialogue.ends_with(item.line)) << dialogue;
      // The part decrypted before the tag was checked must not have been written out.
      if (out == "-") {
        EXPECT_EQ("", got.out);
      }
      // Only the directory made above remains, so the temporary file is gone as well.
      EXPECT_EQ(std::vector<std::string>{"saved"}, ListDir(dir.path()));
      EXPECT_TRUE(ListDir(dir / "saved").empty());
    }
  }
}

TEST(ClientWithFakeRelay, AFileThatCannotTakeItsNameIsKeptUnderItsTemporaryName) {
  // The item is burnt by then: losing the opened file would lose the item.
  Sealed sealed = SealWithSend("x.txt", "content");
  FakeRelay relay(OkReply(sealed.envelope));
  TempDir dir;
  // A directory already has the name the download should get, so the finished file cannot be moved
  // there.
  ASSERT_EQ(0, mkdir((dir / "downloaded_x.txt").c_str(), 0755));
  ProcessExit got = RunGet(relay.url(), "x", sealed.key, In(dir));
  // The content is kept, but not where it was asked for, so the run still counts as failed.
  EXPECT_EQ(1, got.status);
  std::vector<std::string> left = ListDir(dir.path());
  // Fatal, since the next line picks from exactly two entries: the directory made above and the
  // kept file, whose name is not known beforehand.
  ASSERT_EQ(2u, left.size());
  const std::string& kept = left[0] == "downloaded_x.txt" ? left[1] : left[0];
  // The warning has to give the temporary name in full, because it is the user's only pointer to
  // the content.
  EXPECT_TRUE(got.out.ends_with(
      "Decrypting... Done.\nError writing file: open downloaded_x.txt: is a directory\n"
      "Warning: The file is kept as " +
      kept + "\n"))
      << got.out;
  EXPECT_TRUE(kept.starts_with(".tavrin-") && kept.ends_with(".part")) << kept;
  EXPECT_EQ("content", ReadFileOrMissing(dir / kept));
}

}  // namespace
}  // namespace tavrin::testing
