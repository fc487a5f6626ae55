/*
 * Checks the two naming functions through tables of inputs and exact results. BaseName is held to
 * "/" as its only separator, while OutputName must cut at "/" and "\" alike, replace what could
 * mislead on screen, and fit the length limit. The expected lengths count the 11 bytes of
 * "downloaded_", so changing that prefix changes the numbers in the last test too.
 */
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

// Unlike BaseName, a trailing separator is not ignored: "dir/" has nothing after it and leaves the
// bare prefix. The prefix also turns ".." into an ordinary file name.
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
  // The length is given because the text holds a NUL, at which a view made from the bare literal
  // would end.
  EXPECT_EQ("downloaded_a_b_c", OutputName(std::string_view("a\nb\0c", 5)));
  EXPECT_EQ("downloaded_caf\xc3\xa9 \"x\".txt", OutputName("caf\xc3\xa9 \"x\".txt"));
}

TEST(OutputNameTest, ReplacesC1AndBidirectionalControlsAndInvalidBytes) {
  // Some literals are split because a hex escape takes in every hex digit after it: "\x9b"
  // directly followed by "2Jb" would be read as one longer escape.
  const struct {
    std::string_view label, filename, expected;
  } cases[] = {
      {"C1 CSI as UTF-8",
       "a\xc2\x9b"
       "2Jb.txt",
       "downloaded_a_2Jb.txt"},
      {"C1 CSI as a raw byte",
       "a\x9b"
       "2Jb.txt",
       "downloaded_a_2Jb.txt"},
      {"first and last C1", "\xc2\x80x\xc2\x9f", "downloaded__x_"},
      {"right-to-left override",
       "rep\xe2\x80\xae"
       "fdp.exe",
       "downloaded_rep_fdp.exe"},
      {"embeddings and pop", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad.txt",
       "downloaded_____.txt"},
      {"isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "downloaded_____"},
      {"marks", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "downloaded____"},
      {"invalid bytes, one each", "\xff\xfe\xc0\xaf.txt", "downloaded_____.txt"},
      {"truncated sequence", "x\xe2\x80", "downloaded_x__"},
      {"zero-width space, byte-order mark, soft hyphen",
       "a\xe2\x80\x8b"
       "b\xef\xbb\xbf"
       "c\xc2\xad"
       "d",
       "downloaded_a_b_c_d"},
      {"line and paragraph separators", "x\xe2\x80\xa8y\xe2\x80\xa9z", "downloaded_x_y_z"},
      {"non-breaking and CJK kept", "\xc2\xa0\xe6\x96\x87", "downloaded_\xc2\xa0\xe6\x96\x87"},
  };
  // A valid character becomes one "_" however many bytes it has, but invalid input gives one per
  // byte: the three-byte U+202E gives one, the cut-off "\xe2\x80" two.
  for (const auto& c : cases) EXPECT_EQ(c.expected, OutputName(c.filename)) << c.label;
}

TEST(OutputNameTest, ALongNameIsCutToTheLimitKeepingItsExtension) {
  const std::string stem(300, 'a');
  std::string cut = OutputName(stem + ".pdf");
  EXPECT_EQ(255u, cut.size());
  // 255 less 11 for the prefix and 4 for ".pdf" leaves 240 letters; without an extension 244 fit,
  // and with a limit of 54 there is room for 39.
  EXPECT_EQ("downloaded_" + std::string(240, 'a') + ".pdf", cut);
  EXPECT_EQ("downloaded_" + std::string(244, 'a'), OutputName(stem));
  EXPECT_EQ("downloaded_" + std::string(39, 'a') + ".pdf", OutputName(stem + ".pdf", 54));
  // A character is never split: a two-byte letter that does not fit is left out whole.
  std::string accented;
  // The "b" put before these letters makes the cut fall inside one: 251 bytes remain beside
  // ".txt", 12 go to the prefix and "b", and 239 hold 119 whole letters, so the result is 254
  // bytes.
  for (int i = 0; i < 200; ++i) accented += "\xc3\xa9";
  std::string cut_accented = OutputName("b" + accented + ".txt");
  EXPECT_EQ(254u, cut_accented.size());
  EXPECT_TRUE(cut_accented.ends_with("\xc3\xa9.txt"));
  // An extension as long as the name is no extension.
  EXPECT_EQ(255u, OutputName("x." + std::string(400, 'e')).size());
  // Nor is one that leaves no room beside it, on a file system with very short names.
  EXPECT_EQ("downloaded_aaa", OutputName(stem + "." + std::string(20, 'e'), 14));
  // Here the extension is shorter than the limit and stays: 16 less 4 leaves 12 bytes, the prefix
  // and one letter.
  EXPECT_EQ("downloaded_a.pdf", OutputName(stem + ".pdf", 16));
}

}  // namespace
}  // namespace tavrin::client
