// The relay's router seen from a client: canonical-path redirects, the two routes, the
// 404 for everything else, and IDs that try to leave the storage directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/raw_http.h"
#include "support/relay.h"
#include "support/reply_checks.h"

namespace tavrin::testing {
namespace {

using ::testing::ElementsAre;

// Sends paths in many spellings and checks which are redirected, which reach a route and which are
// refused. Each test uploads or plants files first where it needs them, runs a table of targets
// against one relay, and finally lists the storage directory. That last step matters because a
// download removes its item: an item still present shows that no request in the table reached it.
struct RedirectCase {
  std::string method;
  std::string target;
  std::string location;
};

TEST(ServerRoutingTest, UncleanPathsAreRedirectedBeforeAnyHandlerRuns) {
  Relay relay;
  ASSERT_TRUE(relay.ready());
  HttpReply upload = Exchange(relay.port(), "POST", "/upload", "stays put");
  const std::string id = upload.body;
  // Cleaning takes one step per reply: "/download/." leads to "/download", which would itself be
  // redirected to "/download/". The query is kept, with "<" and ">" percent-encoded, and an
  // absolute URL is reduced to its path.
  const RedirectCase cases[] = {
      {"GET", "//upload", "/upload"},
      {"POST", "//upload", "/upload"},
      {"HEAD", "/x/../upload?a=1&b=<2>", "/upload?a=1&b=%3C2%3E"},
      {"GET", "/./\\evil.example/", "/%5Cevil.example/"},  // not "//evil.example/"
      {"GET", "/download", "/download/"},
      {"DELETE", "/download?q", "/download/?q"},
      {"GET", "/download/..", "/"},
      {"GET", "/download/.", "/download"},
      {"GET", "/./download/" + id, "/download/" + id},
      {"POST", "/download//" + id + "?x=1", "/download/" + id + "?x=1"},
      {"GET", "http://relay.example//upload", "/upload"},
      {"CONNECT", "/download", "/download/"},
  };
  for (const RedirectCase& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const std::string& method = c.method;
    bool head = method == "HEAD";
    RawConnection connection(relay.port());
    connection.Send(BuildRequest(method, c.target));
    // A reply to HEAD announces a length but carries no body, so the reader has to be told not to
    // wait for one.
    HttpReply reply = connection.ReadReply(head);
    EXPECT_EQ("HTTP/1.1 301 Moved Permanently", reply.status_line);
    EXPECT_EQ(c.location, reply.Header("Location"));
    if (method == "GET" || head) {
      // "&", "<" and ">" of the location come HTML-escaped in the link.
      std::string escaped = c.location;
      // "&" has to come first, or the "&" of a fresh "&lt;" would be escaped again.
      for (auto [from, to] : {std::pair{"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}}) {
        // The step of 4 moves past the "&" just written, which would otherwise be found again
        // without end. For example, "a=1&b" becomes "a=1&amp;b" and the search resumes at the ";".
        for (size_t at = 0; (at = escaped.find(from, at)) != std::string::npos; at += 4) {
          escaped.replace(at, 1, to);
        }
      }
      const std::string link = "<a href=\"" + escaped + "\">Moved Permanently</a>.\n";
      EXPECT_EQ("text/html; charset=utf-8", reply.Header("Content-Type"));
      EXPECT_EQ(head ? "" : link, reply.body);
      // HEAD announces the length of the link that GET would send, although its own body is empty.
      EXPECT_EQ(std::to_string(link.size()), reply.Header("Content-Length"));
    } else {
      EXPECT_FALSE(reply.HasHeader("Content-Type"));
      EXPECT_EQ("", reply.body);
      EXPECT_EQ("0", reply.Header("Content-Length"));
    }
    // The connection stays usable after a redirect.
    connection.Send(BuildRequest("GET", "/"));
    EXPECT_EQ(404, connection.ReadReply().status);
  }
  // The table includes a GET for this very item and a POST to "//upload"; the item is neither
  // burnt nor joined by a second one.
  EXPECT_THAT(ListDir(relay.storage()), ElementsAre(id)) << "no redirect reached a handler";
}

TEST(ServerRoutingTest, PathsOutsideTheTwoRoutesAre404) {
  Relay relay;
  ASSERT_TRUE(relay.ready());
  // Routes match exactly and by case. "/%75pload" would decode to "/upload" and is still not that
  // route, and a trailing slash on it earns no redirect.
  for (const char* target : {"/", "/upload/", "/upload/x", "/Upload", "/uploads", "/%75pload",
                             "/download%2F", "/downloads/x", "/index.html"}) {
    EXPECT_TRUE(IsTextReply(Exchange(relay.port(), "GET", target), "HTTP/1.1 404 Not Found",
                            "404 page not found\n"))
        << target;
  }
  // CONNECT takes its path as received: no redirect, and no route for an authority.
  for (const char* target : {"//upload", "relay.example:443"}) {
    EXPECT_TRUE(IsTextReply(Exchange(relay.port(), "CONNECT", target), "HTTP/1.1 404 Not Found",
                            "404 page not found\n"))
        << target;
  }
}

TEST(ServerRoutingTest, IdsThatLeaveTheStorageDirectoryTouchNothing) {
  Relay relay;
  ASSERT_TRUE(relay.ready());
  const auto sentinel = relay.dir() / "secret";
  TempDir outside;
  outside.Write("secret", "outside");
  // The sentinels sit one level above the storage directory, and in a directory that
  // an absolute path names.
  std::filesystem::copy_file(outside / "secret", sentinel);
  const std::string absolute = (outside / "secret").string();
  std::string encoded_absolute;
  // Encoding the slashes keeps the path in one segment: "/tmp/a/secret" becomes
  // "%2Ftmp%2Fa%2Fsecret". Plain slashes would give "/download//tmp/...", which is redirected and
  // never tried as an ID.
  for (char c : absolute) encoded_absolute += c == '/' ? std::string("%2F") : std::string(1, c);
  std::string id = Exchange(relay.port(), "POST", "/upload", "an item").body;

  // The last two would resolve to the real item if the ID were joined to the directory and
  // normalized; they must fail as well.
  const std::vector<std::string> targets = {
      "/download/..%2Fsecret",
      "/download/%2e%2e%2fsecret",
      "/download/%2E%2E",
      "/download/%2e%2e",
      "/download/..%5Csecret",
      "/download/%2e%2e%5csecret",
      "/download/..\\secret",
      "/download/%2e%2e/secret",
      "/download/..%2F..%2Fetc%2Fpasswd",
      "/download/" + encoded_absolute,
      "/download/x%2F..%2F" + id,
      "/download/.%2F" + id,
  };
  for (const std::string& target : targets) {
    for (std::string method : {"GET", "DELETE"}) {
      HttpReply reply = Exchange(relay.port(), method, target);
      // The reply is the one an unknown ID gets, so it does not tell whether the named path
      // exists.
      EXPECT_TRUE(IsTextReply(reply, "HTTP/1.1 404 Not Found", "File not found or already burnt\n"))
          << method << " " << target;
    }
  }
  // A successful download would have removed the file, so its content also shows that it was never
  // served.
  EXPECT_EQ("outside", ReadFileOrMissing(sentinel));
  EXPECT_EQ("outside", ReadFileOrMissing(outside / "secret"));
  EXPECT_THAT(ListDir(relay.storage()), ElementsAre(id));
}

TEST(ServerRoutingTest, IdsNamingTheDirectoryOrNonFilesAreReadErrors) {
  Relay relay;
  ASSERT_TRUE(relay.ready());
  std::string id = Exchange(relay.port(), "POST", "/upload", "an item").body;
  const auto subdir_file = relay.storage() / "sub" / "inner";
  // The file inside makes "sub" a non-empty directory, and its survival is checked at the end.
  std::filesystem::create_directories(subdir_file.parent_path());
  { std::ofstream(subdir_file) << "inner"; }
  // An empty ID and "%2e", which decodes to ".", both name the storage directory itself. These
  // names exist but cannot be read as files, hence 500 and not 404.
  for (const char* target : {"/download/", "/download/%2e", "/download/%2E?x", "/download/sub"}) {
    for (std::string method : {"GET", "HEAD", "POST"}) {
      bool head = method == "HEAD";
      RawConnection connection(relay.port());
      connection.Send(BuildRequest(method, target));
      EXPECT_TRUE(IsTextReply(connection.ReadReply(head), "HTTP/1.1 500 Internal Server Error",
                              "Read error\n", head))
          << method << " " << target;
    }
  }
  // Burning an item after reading must not extend to the storage directory.
  EXPECT_TRUE(std::filesystem::is_directory(relay.storage()));
  // ElementsAre compares in order, so the ID has to be listed before "sub".
  EXPECT_THAT(ListDir(relay.storage()), ElementsAre(id, "sub"));
  EXPECT_EQ("inner", ReadFileOrMissing(subdir_file));
}

}  // namespace
}  // namespace tavrin::testing
