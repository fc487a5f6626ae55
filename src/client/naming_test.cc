#include "client/naming.h"

#include <gtest/gtest.h>

namespace tavrin::client {
namespace {

TEST(BaseNameTest, TakesTheFinalSlashSeparatedElement) {
  const struct {
    std::string_view path, expected;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"dir/sub/a.txt", "a.txt"},
      {"/abs/x", "x"},
      {"dir/", "dir"},
      {"dir///", "dir"},
      {"///", "/"},
      {"", "."},
      {"a\\b.txt", "a\\b.txt"},
      {"./..", ".."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, BaseName(c.path)) << c.path;
}

TEST(OutputNameTest, KeepsOnlyTheLastElementAfterEitherSeparator) {
  const struct {
    std::string_view filename, expected;
  } cases[] = {
      {"report.pdf", "downloaded_report.pdf"},
      {"", "downloaded_"},
      {"sub/x.txt", "downloaded_x.txt"},
      {"../../etc/passwd", "downloaded_passwd"},
      {"..", "downloaded_.."},
      {"C:\\Users\\me\\x.txt", "downloaded_x.txt"},
      {"dir/", "downloaded_"},
      {"a\\b/c", "downloaded_c"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, OutputName(c.filename)) << c.filename;
}

TEST(OutputNameTest, ReplacesControlBytesButKeepsOtherBytes) {
  EXPECT_EQ("downloaded__[31mred_", OutputName("\x1b[31mred\x7f"));
  EXPECT_EQ("downloaded_a_b_c", OutputName(std::string_view("a\nb\0c", 5)));
  EXPECT_EQ("downloaded_caf\xc3\xa9 \"x\".txt", OutputName("caf\xc3\xa9 \"x\".txt"));
}

}  // namespace
}  // namespace tavrin::client
