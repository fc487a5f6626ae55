#include "server/web_page.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrin::server {
namespace {

TEST(WebPageTest, EveryFileTheIndexNamesIsEmbedded) {
  const PageFile* index = FindPageFile("/");
  ASSERT_NE(nullptr, index);
  EXPECT_EQ("text/html; charset=utf-8", index->content_type);
  std::string_view html = index->body;
  size_t found = 0;
  for (size_t at = html.find("assets/"); at != std::string_view::npos;
       at = html.find("assets/", at + 1)) {
    std::string_view name = html.substr(at, html.find('"', at) - at);
    EXPECT_NE(nullptr, FindPageFile("/" + std::string(name))) << name;
    ++found;
  }
  EXPECT_GE(found, 3u);
}

TEST(WebPageTest, TheWholePageStaysSmallAndEveryFileHasItsType) {
  size_t total = 0;
  for (const PageFile& file : PageFiles()) {
    EXPECT_FALSE(file.body.empty()) << file.path;
    EXPECT_NE("application/octet-stream", file.content_type) << file.path;
    total += file.body.size();
  }
  EXPECT_LT(total, 64u * 1024) << "the page is a few tens of kilobytes";
}

TEST(WebPageTest, ContentTypesFollowTheExtension) {
  EXPECT_EQ("text/javascript; charset=utf-8", PageContentType("app.js"));
  EXPECT_EQ("text/css; charset=utf-8", PageContentType("style.css"));
  EXPECT_EQ("image/svg+xml", PageContentType("icon.svg"));
  EXPECT_EQ("application/octet-stream", PageContentType(".js"));
  EXPECT_EQ("application/octet-stream", PageContentType("notes.txt"));
}

TEST(WebPageTest, ThePolicyAllowsOnlyTheRelayItself) {
  for (const char* directive :
       {"default-src 'none'", "script-src 'self'", "style-src 'self'", "img-src 'self'",
        "connect-src 'self'", "frame-ancestors 'none'", "base-uri 'none'", "form-action 'none'"}) {
    EXPECT_NE(std::string_view::npos, kPageHeaders.find(directive)) << directive;
  }
  EXPECT_NE(std::string_view::npos, kPageHeaders.find("Referrer-Policy: no-referrer\r\n"));
}

}  // namespace
}  // namespace tavrin::server
