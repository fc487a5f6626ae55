/*
 * Checks the embedded page and the functions around it. Some tests read the files really built
 * into the binary, so they also fail when the page's sources change in a way the relay cannot
 * serve; the others use fixed strings for content types, headers and the limits tag.
 */
#include "server/web_page.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrin::server {
namespace {

// Follows the index's own references, so a file that is named in the HTML but not embedded shows
// up here.
TEST(WebPageTest, EveryFileTheIndexNamesIsEmbedded) {
  const PageFile* index = FindPageFile("/");
  ASSERT_NE(nullptr, index);
  EXPECT_EQ("text/html; charset=utf-8", index->content_type);
  std::string_view html = index->body;
  size_t found = 0;
  for (size_t at = html.find("assets/"); at != std::string_view::npos;
       at = html.find("assets/", at + 1)) {
    // The name runs from "assets/" up to the closing quote of the attribute; a "/" in front turns
    // it into the path the relay serves.
    std::string_view name = html.substr(at, html.find('"', at) - at);
    EXPECT_NE(nullptr, FindPageFile("/" + std::string(name))) << name;
    ++found;
  }
  // Keeps the test from passing on an index in which the loop found nothing to check.
  EXPECT_GE(found, 3u);
}

TEST(WebPageTest, TheWholePageStaysSmallAndEveryFileHasItsType) {
  size_t total = 0;
  for (const PageFile& file : PageFiles()) {
    EXPECT_FALSE(file.body.empty()) << file.path;
    // This type is the fallback of PageContentType, so it would mean an extension missing from its
    // table.
    EXPECT_NE("application/octet-stream", file.content_type) << file.path;
    total += file.body.size();
  }
  EXPECT_LT(total, 64u * 1024) << "the page is a few tens of kilobytes";
}

TEST(WebPageTest, ContentTypesFollowTheExtension) {
  EXPECT_EQ("text/javascript; charset=utf-8", PageContentType("app.js"));
  EXPECT_EQ("text/css; charset=utf-8", PageContentType("style.css"));
  EXPECT_EQ("image/svg+xml", PageContentType("icon.svg"));
  // A bare extension has no name in front of it, and PageContentType asks for a file name longer
  // than the extension.
  EXPECT_EQ("application/octet-stream", PageContentType(".js"));
  EXPECT_EQ("application/octet-stream", PageContentType("notes.txt"));
}

// Looks for each directive as a piece of the header text, so their order does not matter.
TEST(WebPageTest, ThePolicyAllowsOnlyTheRelayItself) {
  for (const char* directive :
       {"default-src 'none'", "script-src 'self'", "style-src 'self'", "img-src 'self'",
        "connect-src 'self'", "frame-ancestors 'none'", "base-uri 'none'", "form-action 'none'"}) {
    EXPECT_NE(std::string_view::npos, kPageHeaders.find(directive)) << directive;
  }
  // Every reply's head carries Referrer-Policy already; here it would come twice.
  EXPECT_EQ(std::string_view::npos, kPageHeaders.find("Referrer-Policy"));
  EXPECT_NE(std::string_view::npos,
            kPageHeaders.find("Cross-Origin-Opener-Policy: same-origin\r\n"));
  for (const char* off : {"camera=()", "microphone=()", "geolocation=()", "payment=()", "usb=()"}) {
    EXPECT_NE(std::string_view::npos, kPageHeaders.find(off)) << off;
  }
  // The page copies links and messages for its user.
  EXPECT_EQ(std::string_view::npos, kPageHeaders.find("clipboard"));
}

TEST(WebPageTest, TheRelaysLimitsGoIntoTheEmptyTagOnly) {
  const PageLimits limits = {300000, std::chrono::seconds(7200)};
  const std::string_view index = FindPageFile("/")->body;
  const std::string filled = WithLimits(index, limits);
  EXPECT_NE(
      std::string::npos,
      filled.find("<meta name=\"tavrin-limits\" content=\"max_upload=300000 retention=7200\">"));
  // The page may grow by the inserted text and nothing else, which shows that no other byte was
  // dropped or doubled.
  EXPECT_EQ(index.size() + std::string_view("max_upload=300000 retention=7200").size(),
            filled.size());
  // With two empty tags only the first is filled; a tag with content, a text without the tag and
  // an empty text come back as they were.
  const struct {
    std::string_view html;
    std::string_view filled;
  } cases[] = {
      {"<meta name=\"tavrin-limits\" content=\"\">",
       "<meta name=\"tavrin-limits\" content=\"max_upload=300000 retention=7200\">"},
      {"a<meta name=\"tavrin-limits\" content=\"\">b<meta name=\"tavrin-limits\" content=\"\">",
       "a<meta name=\"tavrin-limits\" content=\"max_upload=300000 retention=7200\">b"
       "<meta name=\"tavrin-limits\" content=\"\">"},
      {"<meta name=\"tavrin-limits\" content=\"x\">",
       "<meta name=\"tavrin-limits\" content=\"x\">"},
      {"body { color: red; }", "body { color: red; }"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.filled, WithLimits(c.html, limits)) << c.html;
}

}  // namespace
}  // namespace tavrin::server
