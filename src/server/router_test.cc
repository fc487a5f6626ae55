/*
 * Checks the routing functions through tables of inputs and expected results, with no server
 * running and no state shared between tests. CleanPath is tested on its own first, then
 * RouteRequest, which relies on it for redirects, and then RedirectBody. The last test chains the
 * two: it routes long targets and bounds the size of the location and body that come out. Most
 * checks let a loop run on after a failure and print the input, so one run shows every row that is
 * wrong.
 */
#include "server/router.h"

#include <gtest/gtest.h>

#include "server/http/request_parser.h"
#include "server/web_page.h"

namespace tavrin::server {
namespace {

TEST(CleanPathTest, CanonicalForms) {
  // Each pair is a path and its canonical form. "/a/b/c/../../d" pushes a, b and c, pops c and b,
  // then pushes d, giving "/a/d". The final slash depends on the last character of the input
  // alone: "/upload/./" keeps one, while "/upload/." and "/download/x/.." end without.
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"//", "/"},
      {"upload", "/upload"},
      {"/upload", "/upload"},
      {"//upload", "/upload"},
      {"/upload/", "/upload/"},
      {"/upload//", "/upload/"},
      {"/./upload", "/upload"},
      {"/upload/.", "/upload"},
      {"/upload/./", "/upload/"},
      {"/a/../upload", "/upload"},
      {"/../upload", "/upload"},
      {"/../../..", "/"},
      {"/..", "/"},
      {"/../", "/"},
      {"/download/x/..", "/download"},
      {"/download/x/../", "/download/"},
      {"/download/..x", "/download/..x"},
      {"/download/.x./", "/download/.x./"},
      {"/download/%2e%2e", "/download/%2e%2e"},  // encoded dots are not dots here
      {"/download/a%2F..%2Fb", "/download/a%2F..%2Fb"},
      {"/a/b/c/../../d", "/a/d"},
  };
  for (const auto& [path, clean] : cases) EXPECT_EQ(clean, CleanPath(path)) << path;
}

struct RouteCase {
  // Only CONNECT changes the routing; the other methods here show that the router treats them
  // alike.
  const char* method;
  const char* target;
  RouteKind kind;
  // For kPage it is the path of the embedded file; for the remaining kinds the loop does not
  // compare it.
  const char* detail;  // kRedirect: location; kDownload: encoded id
};

TEST(RouteRequestTest, RoutesRedirectsAndRefusals) {
  using enum RouteKind;
  // The rows also pin the order of the steps. Escapes in the path are checked first, so "//x/%" is
  // a bad request and not a redirect. Cleaning comes before matching, so "/download/." redirects
  // to "/download", which takes a second redirect to reach "/download/". A target without a
  // leading slash must have a scheme followed by a slash: "relay.example:80" fails because "80"
  // follows its colon, while "http:/upload" passes.
  const RouteCase cases[] = {
      {"POST", "/upload", kUpload, ""},
      {"GET", "/upload", kUpload, ""},  // the handler, not the router, answers 405
      {"POST", "/upload?x=1", kUpload, ""},
      {"POST", "/Upload", kNotFound, ""},
      {"POST", "/upload/", kNotFound, ""},
      {"POST", "/upload/x", kNotFound, ""},
      {"POST", "/uploadx", kNotFound, ""},
      {"GET", "/download/abc", kDownload, "abc"},
      {"HEAD", "/download/abc?burn=1", kDownload, "abc"},
      {"DELETE", "/download/", kDownload, ""},
      {"GET", "/download/a%2Fb", kDownload, "a%2Fb"},
      {"GET", "/download/%2e%2e", kDownload, "%2e%2e"},
      {"GET", "/download/a/b", kDownload, "a/b"},
      {"GET", "/download/.x", kDownload, ".x"},
      {"GET", "/download", kRedirect, "/download/"},
      {"GET", "/download?x=1&y", kRedirect, "/download/?x=1&y"},
      {"GET", "/download?", kRedirect, "/download/"},
      {"POST", "//upload", kRedirect, "/upload"},
      {"PUT", "//upload?a=b", kRedirect, "/upload?a=b"},
      {"GET", "/./download/abc", kRedirect, "/download/abc"},
      {"GET", "/download/x/../abc", kRedirect, "/download/abc"},
      {"GET", "/download/..", kRedirect, "/"},
      {"GET", "/download/.", kRedirect, "/download"},
      {"GET", "/download//abc", kRedirect, "/download/abc"},
      // Bytes not safe in a path are escaped in the Location, so that it cannot name
      // another host: browsers read "/\\evil.example/" as "//evil.example/".
      {"GET", "/./\\evil.example/", kRedirect, "/%5Cevil.example/"},
      {"GET", "//\\/evil.example", kRedirect, "/%5C/evil.example"},
      {"GET",
       "/./a\x01"
       "b\x7f c\xc3\xa9\"<>^`{|}",
       kRedirect, "/a%01b%7F%20c%C3%A9%22%3C%3E%5E%60%7B%7C%7D"},
      {"GET", "/./a%2Fb%41", kRedirect, "/a%2Fb%41"},  // escapes stay as they came
      {"GET", "/./x?q=\\a b&c=%zz/?#", kRedirect, "/x?q=%5Ca%20b&c=%25zz/?%23"},
      {"GET", "/./-._~!$&'()*+,;=:@", kRedirect, "/-._~!$&'()*+,;=:@"},
      {"GET", "/", kPage, "/"},
      {"POST", "/?q=1", kPage, "/"},  // the handler, not the router, answers 405
      {"GET", "/assets/app.js", kPage, "/assets/app.js"},
      {"GET", "/assets//style.css", kRedirect, "/assets/style.css"},
      {"GET", "/assets/", kNotFound, ""},
      {"GET", "/assets/index.html", kNotFound, ""},
      {"GET", "/assets/nothing.js", kNotFound, ""},
      {"GET", "/index.html", kNotFound, ""},
      {"GET", "/favicon.ico", kNotFound, ""},
      {"GET", "/%64ownload/abc", kNotFound, ""},  // routes match the encoded text
      {"GET", "/download%2Fabc", kNotFound, ""},
      {"GET", "http://relay.example/download/abc?q", kDownload, "abc"},
      {"GET", "http://relay.example:8080/upload", kUpload, ""},
      {"GET", "HTTPS://relay.example//upload?q=1", kRedirect, "/upload?q=1"},
      {"GET", "http://relay.example", kRedirect, "/"},
      {"GET", "http://relay.example?q=1", kRedirect, "/?q=1"},
      {"GET", "*", kRedirect, "/*"},
      {"CONNECT", "relay.example:443", kNotFound, ""},
      {"CONNECT", "//upload", kNotFound, ""},  // no canonical form for CONNECT
      {"CONNECT", "/download/./x", kDownload, "./x"},
      {"CONNECT", "/download", kRedirect, "/download/"},
      {"CONNECT", "/upload", kUpload, ""},
      {"GET", "/download/%zz", kBadRequest, ""},
      {"GET", "/download/%2", kBadRequest, ""},
      {"GET", "/download/abc%", kBadRequest, ""},
      {"GET", "/nowhere/%g0", kBadRequest, ""},  // before routing, as a malformed request
      {"GET", "//x/%", kBadRequest, ""},
      {"GET", "/download/ok?bad=%zz", kDownload, "ok"},  // the query is never decoded
      {"GET", "upload", kBadRequest, ""},
      {"GET", "relay.example:80", kBadRequest, ""},
      {"GET", "http:/upload", kUpload, ""},
      {"GET", "http:upload", kBadRequest, ""},
      {"GET", "1http://x/upload", kBadRequest, ""},
  };
  for (const RouteCase& c : cases) {
    // The encoded id is a view into the target; the literal in the table outlives the checks
    // below, which a temporary string built for this call would not.
    Route route = RouteRequest(c.method, c.target);
    EXPECT_EQ(c.kind, route.kind) << c.method << " " << c.target;
    if (c.kind == kRedirect) {
      EXPECT_EQ(c.detail, route.location) << c.target;
    }
    if (c.kind == kDownload) {
      EXPECT_EQ(c.detail, route.encoded_id) << c.target;
    }
    if (c.kind == kPage) {
      // Stops the test on a null page, since the next check reads through the pointer.
      ASSERT_NE(nullptr, route.page) << c.target;
      EXPECT_EQ(c.detail, route.page->path) << c.target;
    }
  }
}

TEST(RedirectBodyTest, LinksToTheEscapedLocation) {
  EXPECT_EQ("<a href=\"/download/\">Moved Permanently</a>.\n", RedirectBody("/download/"));
  // The location stands inside a quoted attribute, so a bare quote would end it early.
  // RouteRequest percent-encodes the double quote and angle brackets but leaves "&" and "'" as
  // they are, so those two still depend on this escaping.
  EXPECT_EQ("<a href=\"/x?a=1&amp;b=&lt;i&gt;&#34;&#39;\">Moved Permanently</a>.\n",
            RedirectBody("/x?a=1&b=<i>\"'"));
}

// The targets that multiply most into a redirect: bytes that are percent-encoded in the
// Location, and bytes that the body escapes again. At the longest target the relay reads,
// the whole reply stays a small multiple of it.
TEST(RedirectBodyTest, ARedirectIsASmallMultipleOfItsTarget) {
  constexpr size_t kLimit = http::kTargetLimit;
  // A backslash triples in the location and passes through the body unchanged, about 3 + 3 times
  // the target. "&" and "'" stay single in the location and grow to five characters in the body,
  // about 1 + 5. The last target goes the other way: its dot segments cancel out and leave "/a/".
  const std::string targets[] = {
      "//x?" + std::string(kLimit - 4, '\\'),
      "//" + std::string(kLimit - 2, '&'),
      "//x?" + std::string(kLimit - 4, '\''),
      "/a" +
          [] {
            // Each round adds 6 characters and starts only below the limit less 9, so the 3
            // characters around the result still fit.
            std::string dots;
            while (dots.size() + 9 < kLimit) dots += "/a/../";
            return dots;
          }() +
          "/",
  };
  for (const std::string& target : targets) {
    ASSERT_LE(target.size(), kLimit);
    Route route = RouteRequest("GET", target);
    // Ends the test if there is no redirect, because an empty location would pass the size check
    // below without proving anything.
    ASSERT_EQ(RouteKind::kRedirect, route.kind) << target.substr(0, 12);
    // The worst rows come to about 6 times the limit, so 8 leaves room for the fixed markup of the
    // link.
    EXPECT_LE(route.location.size() + RedirectBody(route.location).size(), 8 * kLimit)
        << target.substr(0, 12);
  }
}

}  // namespace
}  // namespace tavrin::server
