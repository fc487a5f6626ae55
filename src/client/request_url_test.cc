/*
 * Runs tables of texts through the URL functions and pins the wording of their messages. The texts
 * fall into three groups: usable, readable but with a scheme the client cannot use, and
 * unreadable. The last group fails in ParseRequestUrl, the middle one only in CheckScheme. Where
 * the reason comes from libcurl, the tests check just the failure or how the message starts.
 */
#include "client/request_url.h"

#include <gtest/gtest.h>

namespace tavrin::client {
namespace {

TEST(ParseRequestUrlTest, ReadsUsableUrlsWithThePathUntouched) {
  // The scheme is lowered in the URL as well, but the host keeps its capitals. A space becomes
  // %20, and the two bytes "\xc3\xa9" become %C3%A9.
  const struct {
    std::string_view text, url, scheme, host;
  } cases[] = {
      {"http://127.0.0.1:8080/upload", "http://127.0.0.1:8080/upload", "http", "127.0.0.1"},
      {"HTTP://Relay.Example/x", "http://Relay.Example/x", "http", "Relay.Example"},
      {"https://[::1]:9/download/a/../b", "https://[::1]:9/download/a/../b", "https", "[::1]"},
      {"http://localhost:8080//upload", "http://localhost:8080//upload", "http", "localhost"},
      {"http://h/download/a b\xc3\xa9", "http://h/download/a%20b%C3%A9", "http", "h"},
  };
  for (const auto& c : cases) {
    Result<RequestUrl> url = ParseRequestUrl(c.text);
    // Ends the test on failure, as the lines below read the value.
    ASSERT_TRUE(url.ok()) << c.text << ": " << url.error();
    EXPECT_EQ(c.url, url->text);
    EXPECT_EQ(c.scheme, url->scheme);
    EXPECT_EQ(c.host, url->host);
    EXPECT_TRUE(CheckScheme(*url).ok());
  }
}

TEST(ParseRequestUrlTest, UrlsThatReadButCannotBeUsedNameTheirScheme) {
  // "localhost" is all letters up to a colon, so it reads as a scheme. "relay.example/upload"
  // meets the "/" first and has none.
  const struct {
    std::string_view text, error;
  } cases[] = {
      {"localhost:8080/upload", "unsupported protocol scheme \"localhost\""},
      {"relay.example/upload", "unsupported protocol scheme \"\""},
      {"/upload", "unsupported protocol scheme \"\""},
      {"FTP://relay/upload", "unsupported protocol scheme \"ftp\""},
  };
  for (const auto& c : cases) {
    Result<RequestUrl> url = ParseRequestUrl(c.text);
    ASSERT_TRUE(url.ok()) << c.text << ": " << url.error();
    EXPECT_EQ(c.error, CheckScheme(*url).message()) << c.text;
  }
}

TEST(ParseRequestUrlTest, RefusesTextThatIsNoUrl) {
  // "8080:x" starts with a digit, so it has no scheme and its colon falls in the first path
  // segment.
  const struct {
    std::string_view text, error;
  } cases[] = {
      {"127.0.0.1:8080/upload", "first path segment in URL cannot contain colon"},
      {"8080:x", "first path segment in URL cannot contain colon"},
      {"://relay/upload", "missing protocol scheme"},
      {"http://relay/up\nload", "invalid control character in URL"},
  };
  for (const auto& c : cases) {
    Result<RequestUrl> url = ParseRequestUrl(c.text);
    ASSERT_FALSE(url.ok()) << c.text;
    EXPECT_EQ(c.error, url.error()) << c.text;
  }
  // The bracket is never closed; libcurl refuses this in its own words, which are not compared.
  EXPECT_FALSE(ParseRequestUrl("http://[::1/upload").ok());
}

TEST(ResolveLocationTest, ResolvesAgainstTheCurrentUrl) {
  Result<RequestUrl> base = ParseRequestUrl("http://127.0.0.1:8080//upload?x=1");
  ASSERT_TRUE(base.ok());
  const struct {
    // "?y=2" keeps the path and swaps the query, "//other.example:81/p" takes just the scheme from
    // the base, and the full URLs take nothing. Dot segments are removed here, unlike in
    // ParseRequestUrl.
    std::string_view location, expected;
  } cases[] = {
      {"/upload", "http://127.0.0.1:8080/upload"},
      {"next?z", "http://127.0.0.1:8080/next?z"},
      {"../a/./b", "http://127.0.0.1:8080/a/b"},
      {"?y=2", "http://127.0.0.1:8080//upload?y=2"},
      {"//other.example:81/p", "http://other.example:81/p"},
      {"https://secure.example/q", "https://secure.example/q"},
      {"http://[::1]:9/", "http://[::1]:9/"},
  };
  for (const auto& c : cases) {
    Result<RequestUrl> resolved = ResolveLocation(*base, c.location);
    ASSERT_TRUE(resolved.ok()) << c.location << ": " << resolved.error();
    EXPECT_EQ(c.expected, resolved->text) << c.location;
  }
  Result<RequestUrl> elsewhere = ResolveLocation(*base, "ftp://files.example/x");
  ASSERT_TRUE(elsewhere.ok());
  EXPECT_FALSE(CheckScheme(*elsewhere).ok());
}

TEST(ResolveLocationTest, NamesALocationItCannotRead) {
  Result<RequestUrl> base = ParseRequestUrl("http://127.0.0.1:8080/download/x");
  ASSERT_TRUE(base.ok());
  Result<RequestUrl> resolved = ResolveLocation(*base, "http://[bad/\x01");
  ASSERT_FALSE(resolved.ok());
  EXPECT_TRUE(
      resolved.error().starts_with("failed to parse Location header \"http://[bad/\\x01\": "))
      << resolved.error();
}

TEST(CheckRedirectTest, RefusesOnlyLeavingHttps) {
  // Dereferences the result without a check, so it suits only texts that parse.
  auto url = [](std::string_view text) { return *ParseRequestUrl(text); };
  EXPECT_TRUE(CheckRedirect(url("https://a.example/x"), url("https://b.example/y")).ok());
  EXPECT_TRUE(CheckRedirect(url("http://a.example/x"), url("https://a.example/x")).ok());
  EXPECT_TRUE(CheckRedirect(url("http://a.example/x"), url("http://b.example/x")).ok());
  Status refused = CheckRedirect(url("https://a.example/x"), url("http://a.example/x"));
  EXPECT_EQ(
      "refused redirect from https to \"http://a.example/x\": it would send the request in the "
      "clear",
      refused.message());
}

TEST(RequestFailureTest, QuotesTheUrlWithEscapes) {
  EXPECT_EQ("Post \"http://h/upload\": stopped after 10 redirects",
            RequestFailure("Post", "http://h/upload", "stopped after 10 redirects"));
  // A line feed has the short form \n, while 0x1b and 0x7f are shown in hex.
  EXPECT_EQ("parse \"a\\\"b\\\\c\\n\\x1b\\x7f\": why",
            RequestFailure("parse", "a\"b\\c\n\x1b\x7f", "why"));
}

}  // namespace
}  // namespace tavrin::client
