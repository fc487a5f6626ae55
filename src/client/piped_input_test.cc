#include "client/piped_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace tavrin::client {
namespace {

// Pipes `data` into a fresh pipe from a thread of its own (it may exceed the pipe's buffer)
// and reads the other end as standard input would be read.
Result<std::string> ReadThroughPipe(const std::string& data, size_t limit) {
  int ends[2];
  EXPECT_EQ(0, pipe2(ends, O_CLOEXEC));
  std::thread writer([&] {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t wrote = write(ends[1], data.data() + done, data.size() - done);
      if (wrote <= 0) break;
      done += static_cast<size_t>(wrote);
    }
    close(ends[1]);
  });
  Result<std::string> read = ReadPipedInput(ends[0], limit);
  char rest[4096];  // what the reader left, drained so that the writer can finish
  while (::read(ends[0], rest, sizeof rest) > 0) {
  }
  close(ends[0]);
  writer.join();
  return read;
}

TEST(ReadPipedInput, TakesEverythingUpToTheLimitAndShowsWhatGoesBeyond) {
  const size_t kLimit = 100000;  // beyond a pipe's buffer, so the reads come in pieces
  const struct {
    size_t size;
    size_t expected_size;
  } cases[] = {
      {0, 0},
      {7, 7},
      {kLimit, kLimit},
      {kLimit + 1, kLimit + 1},
      {3 * kLimit, kLimit + 1},  // reading stops: the rest is never taken in
  };
  for (const auto& c : cases) {
    std::string data(c.size, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 256);
    Result<std::string> read = ReadThroughPipe(data, kLimit);
    ASSERT_TRUE(read.ok()) << c.size << ": " << read.error();
    EXPECT_EQ(data.substr(0, c.expected_size), *read) << c.size;
  }
}

TEST(ReadPipedInput, RefusesATerminalAndReportsAFailedRead) {
  int controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(controller, 0);
  ASSERT_EQ(0, grantpt(controller));
  ASSERT_EQ(0, unlockpt(controller));
  int terminal = open(ptsname(controller), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  Result<std::string> typed = ReadPipedInput(terminal, 100);
  EXPECT_FALSE(typed.ok());
  EXPECT_NE(std::string::npos, typed.error().find("standard input is a terminal"));
  close(terminal);
  close(controller);

  int write_only[2];
  ASSERT_EQ(0, pipe2(write_only, O_CLOEXEC));
  Result<std::string> unreadable = ReadPipedInput(write_only[1], 100);
  EXPECT_FALSE(unreadable.ok());
  EXPECT_EQ("read standard input: bad file descriptor", unreadable.error());
  close(write_only[0]);
  close(write_only[1]);
}

}  // namespace
}  // namespace tavrin::client
