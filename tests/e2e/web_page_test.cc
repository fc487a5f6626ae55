// The browser page from outside: off unless the configuration turns it on, and then served
// with its policy headers beside the unchanged exchange; `send -link` and `get -link`
// against it. What the page does in a browser is tested in tests/browser/.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/drop_client.h"
#include "support/raw_http.h"
#include "support/relay.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace tavrin::testing {
namespace {

// Checks raw replies from a relay with the page off and on, then passes a file through the
// command-line client by link. One list of page paths serves both states: with the page off each
// must be a plain 404, with it on each must be a 200 carrying exactly this policy. Other tests try
// paths close to the real ones, follow a link from sender to receiver, and compare the limits
// written into the page with the relay's configuration. Each test starts its own relay, so none
// depends on what another left.
constexpr char kPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
// The off and on tests both walk this list, so a new page file needs an entry here to be covered
// by them. "/?from=mail" shows that a query does not stop the page from being served.
const char* const kPagePaths[] = {"/",
                                  "/?from=mail",
                                  "/assets/app.js",
                                  "/assets/envelope.js",
                                  "/assets/limits.js",
                                  "/assets/payload.js",
                                  "/assets/receive.js",
                                  "/assets/send.js",
                                  "/assets/transfer.js",
                                  "/assets/view.js",
                                  "/assets/words.js",
                                  "/assets/style.css",
                                  "/assets/icon.svg"};

RelayOptions WithPage() {
  RelayOptions options;
  options.web_page = true;
  return options;
}

TEST(WebPageTest, OffByDefaultEveryPathButTheTwoRoutesIs404) {
  Relay relay;
  ASSERT_TRUE(relay.ready());
  for (const char* path : kPagePaths) {
    HttpReply reply = Exchange(relay.port(), "GET", path);
    EXPECT_EQ(404, reply.status) << path;
    EXPECT_EQ("404 page not found\n", reply.body) << path;
    EXPECT_FALSE(reply.HasHeader("Content-Security-Policy")) << path;
  }
}

TEST(WebPageTest, WhenOnEveryFileOfThePageCarriesThePolicy) {
  Relay relay(WithPage());
  ASSERT_TRUE(relay.ready());
  for (const char* path : kPagePaths) {
    SCOPED_TRACE(path);
    HttpReply reply = Exchange(relay.port(), "GET", path);
    EXPECT_EQ(200, reply.status);
    EXPECT_FALSE(reply.body.empty());
    // The length is compared with the bytes received, so a header computed from different content
    // would fail.
    EXPECT_EQ(std::to_string(reply.body.size()), reply.Header("Content-Length"));
    EXPECT_EQ(kPolicy, reply.Header("Content-Security-Policy"));
    EXPECT_EQ("no-referrer", reply.Header("Referrer-Policy"));
    EXPECT_EQ("nosniff", reply.Header("X-Content-Type-Options"));
    EXPECT_EQ("same-origin", reply.Header("Cross-Origin-Opener-Policy"));
    EXPECT_NE(std::string::npos, reply.Header("Permissions-Policy").find("camera=()"));
    std::string type = reply.Header("Content-Type");
    // With nosniff set, browsers refuse a script or stylesheet served as text/plain, so a file
    // that fell back to that type would break the page.
    EXPECT_EQ(type.find("text/plain"), std::string::npos) << type;
  }
  EXPECT_EQ("text/html; charset=utf-8", Exchange(relay.port(), "GET", "/").Header("Content-Type"));
  EXPECT_EQ("text/javascript; charset=utf-8",
            Exchange(relay.port(), "GET", "/assets/app.js").Header("Content-Type"));

  // HEAD must give the status and policy of GET with no body. A known path with the wrong method
  // is a 405, which sets it apart from the unknown paths below.
  HttpReply head = Exchange(relay.port(), "HEAD", "/");
  EXPECT_EQ(200, head.status);
  EXPECT_EQ("", head.body);
  EXPECT_EQ(kPolicy, head.Header("Content-Security-Policy"));
  EXPECT_EQ(405, Exchange(relay.port(), "POST", "/", "x").status);
  // The page answers at "/" alone, not under a file name, and the assets directory has no listing.
  for (const char* path : {"/index.html", "/assets/", "/assets/nothing.js", "/favicon.ico"}) {
    EXPECT_EQ(404, Exchange(relay.port(), "GET", path).status) << path;
  }

  // The exchange itself is as it was.
  HttpReply upload = Exchange(relay.port(), "POST", "/upload", "sealed text");
  ASSERT_EQ(200, upload.status);
  HttpReply download = Exchange(relay.port(), "GET", "/download/" + upload.body);
  EXPECT_EQ("sealed text", download.body);
  // The policy belongs to the page's files; downloads do not carry it.
  EXPECT_FALSE(download.HasHeader("Content-Security-Policy"));
}

TEST(WebPageTest, PathsThatReachForOtherFilesGetNothingAndTheRelayCarriesOn) {
  Relay relay(WithPage());
  ASSERT_TRUE(relay.ready());
  // tavrin.json lies in the relay's working directory: none of these may serve it.
  struct Attack {
    const char* target;
    int status;
  } attacks[] = {
      {"/assets/../tavrin.json", 301},  // to /tavrin.json, itself a 404
      {"/tavrin.json", 404},
      {"/assets/%2e%2e/tavrin.json", 404},  // encoded dots are not dots
      {"/assets/..%2ftavrin.json", 404},
      {"/assets/app.js%00.html", 404},
      {"/assets/APP.JS", 404},
      {"/assets/app.js/", 404},
      {"/assets/app.js?x=<script>", 200},  // the query plays no part
      {"/ASSETS/app.js", 404},
      {"/assets/icon.svg#x", 404},  // browsers never send one; here it is part of the path
  };
  // A redirect is judged as it arrives, without being followed; the target of the 301 is covered
  // by the entry after it.
  for (const Attack& attack : attacks) {
    HttpReply reply = Exchange(relay.port(), "GET", attack.target);
    EXPECT_EQ(attack.status, reply.status) << attack.target;
    // "storage_path" is a configuration key, so finding it in a body would mean that the
    // configuration file had been served.
    EXPECT_EQ(std::string::npos, reply.body.find("storage_path")) << attack.target;
    EXPECT_EQ(200, Exchange(relay.port(), "GET", "/").status) << "after " << attack.target;
  }
}

TEST(WebPageTest, SendPrintsTheLinkAndGetTakesIt) {
  Relay relay(WithPage());
  ASSERT_TRUE(relay.ready());
  TempDir dir;
  dir.Write("note.txt", "meet at noon");
  // Each pass sends the note again, because a download takes the item and the first link cannot be
  // used twice.
  for (bool from_stdin : {false, true}) {
    SCOPED_TRACE(from_stdin ? "-link -" : "-link URL");
    ProcessExit sent =
        RunTavrin({"send", "-file", "note.txt", "-host", relay.url(), "-link"}, In(dir));
    ASSERT_EQ(0, sent.status) << sent.out;
    const std::string id = LineAfter(sent.out, "ID:  ");
    const std::string key = LineAfter(sent.out, "KEY: ");
    // Id and key stand after the '#'. Browsers keep that part of an address to themselves, so
    // opening the link does not send the key to the relay.
    const std::string link = relay.url() + "/#id=" + id + "&key=" + key;
    EXPECT_EQ(SendTranscript("note.txt", id, key) + link + "\n", sent.out);

    // A fresh directory for each pass, so that the file checked at the end cannot be left over
    // from the pass before.
    TempDir receiver;
    ProcessOptions options = In(receiver);
    std::vector<std::string> args = {"get", "-link", link};
    // "-" in place of the link makes get read it from standard input, where it arrives as a line
    // with its newline.
    if (from_stdin) {
      args.back() = "-";
      options.stdin_data = link + "\n";
    }
    ProcessExit got = RunTavrin(args, options);
    ASSERT_EQ(0, got.status) << got.out;
    EXPECT_EQ("meet at noon", ReadFileOrMissing(receiver.path() / "downloaded_note.txt"));
  }
}

TEST(WebPageTest, ThePageCarriesTheRelaysOwnLimits) {
  // Retention is written in whole seconds: 90m30s is 90 * 60 + 30 = 5430. A negative size limit
  // appears as 0, and one left unset as the default of 18643468 bytes.
  const struct {
    std::optional<int64_t> max_file_size;
    std::string retention;
    std::string limits;
  } cases[] = {
      {300000, "2h", "max_upload=300000 retention=7200"},
      {-5, "90m30s", "max_upload=0 retention=5430"},
      {std::nullopt, "24h", "max_upload=18643468 retention=86400"},
  };
  for (const auto& c : cases) {
    RelayOptions options = WithPage();
    options.max_file_size = c.max_file_size;
    options.retention = c.retention;
    Relay relay(options);
    ASSERT_TRUE(relay.ready());
    const std::string tag = "<meta name=\"tavrin-limits\" content=\"" + c.limits + "\">";
    HttpReply page = Exchange(relay.port(), "GET", "/");
    EXPECT_NE(std::string::npos, page.body.find(tag)) << c.limits;
    // The limits differ in length from case to case, so the header must count the page after they
    // are filled in, and HEAD must report that same length.
    EXPECT_EQ(std::to_string(page.body.size()), page.Header("Content-Length"));
    EXPECT_EQ(page.Header("Content-Length"),
              Exchange(relay.port(), "HEAD", "/").Header("Content-Length"));
  }
}

}  // namespace
}  // namespace tavrin::testing
