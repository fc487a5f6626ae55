/*
 * Feeds ReadKeyLine from pipes and checks where a line ends and how long it may be. A pipe is no
 * terminal, so no prompt, echo change or signal watch takes part here.
 */
#include "client/key_input.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace tavrin::client {
namespace {

// A pipe holding `text`, its write end closed; reading it ends where the text ends.
class InputPipe {
 public:
  explicit InputPipe(const std::string& text) {
    if (pipe(fds_) != 0) ADD_FAILURE() << "pipe";
    // The text is written before anything reads it, so it must fit the pipe's buffer or the write
    // would block; the longest here is 1026 bytes.
    EXPECT_EQ(static_cast<ssize_t>(text.size()), write(fds_[1], text.data(), text.size()));
    close(fds_[1]);
  }
  ~InputPipe() { close(fds_[0]); }
  int fd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
};

TEST(ReadKeyLineTest, TakesOneLineWithoutItsEnding) {
  const struct {
    std::string input, key;
  } cases[] = {
      {"q3Jx-key=\n", "q3Jx-key="},
      {"q3Jx-key=\r\nsecond line\n", "q3Jx-key="},
      {"no line feed", "no line feed"},
      {"\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    InputPipe input(c.input);
    Result<crypto::SecretBytes> key = ReadKeyLine(input.fd());
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(c.key, key->view()) << c.input;
  }
}

TEST(ReadKeyLineTest, ALineLongerThanAnyKeyIsRefused) {
  // The line feed does not count towards the limit: 1024 bytes fit, and the 1025th is refused.
  InputPipe fits(std::string(kMaxKeyLine, 'k') + "\n");
  EXPECT_TRUE(ReadKeyLine(fits.fd()).ok());
  InputPipe over(std::string(kMaxKeyLine + 1, 'k') + "\n");
  Result<crypto::SecretBytes> key = ReadKeyLine(over.fd());
  ASSERT_FALSE(key.ok());
  EXPECT_EQ("read key: line too long", key.error());
}

}  // namespace
}  // namespace tavrin::client
