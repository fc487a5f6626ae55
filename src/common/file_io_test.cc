/*
 * Runs the whole-file reads, WriteAll and UniqueFd against real files, pipes and the system's
 * /proc and /dev entries. Cases that need files of their own make them in a TempDir, and failures
 * are compared by full message or errno value.
 */
#include "common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "common/unique_fd.h"
#include "support/temp_dir.h"

namespace tavrin {
namespace {

using testing::TempDir;

TEST(ReadWholeFileTest, ReadsEveryByte) {
  TempDir dir;
  std::string binary(300 * 1024, '\0');
  // The i / 251 term keeps the pattern from repeating every 256 bytes, so a block landing at the
  // wrong offset would show.
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7 + i / 251);
  for (const std::string& content : {std::string(), std::string("hi"), binary}) {
    std::string path = dir.Write("f", content).string();
    Result<std::string> read = ReadWholeFile(path, 1 << 20);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_TRUE(*read == content) << content.size();
  }
}

TEST(ReadWholeFileTest, LeavesTheSpareRoomAskedFor) {
  TempDir dir;
  for (size_t size : {size_t{0}, size_t{10}, size_t{100000}}) {
    const std::string content(size, 'c');
    std::string path = dir.Write("f", content).string();
    for (size_t spare : {size_t{0}, size_t{28}, size_t{40000}}) {
      Result<std::string> read = ReadWholeFile(path, 1 << 20, spare);
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_TRUE(*read == content) << size;
      // Holds because the reader reserves size and spare together before reading, and shrinking a
      // string with resize keeps its capacity.
      EXPECT_GE(read->capacity(), size + spare) << size;
    }
  }
}

TEST(ReadWholeFileTest, ReadsFilesWhoseSizeSaysNothing) {
  // Files under /proc report a size of 0, so all of the content arrives through the reader's spill
  // buffer.
  Result<std::string> read = ReadWholeFile("/proc/self/status", 1 << 20);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_NE(std::string::npos, read->find("Pid:"));
}

TEST(ReadWholeFileTest, StopsOneByteBeyondTheLimit) {
  TempDir dir;
  std::string path = dir.Write("f", "0123456789").string();
  // Limit 5 gives the six bytes "012345"; limits 9, 10 and 11 all give the full ten, and only for
  // 9 is that more than the limit.
  for (size_t limit : {size_t{0}, size_t{5}, size_t{9}, size_t{10}, size_t{11}}) {
    Result<std::string> read = ReadWholeFile(path, limit);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(std::string("0123456789").substr(0, limit + 1), *read) << limit;
  }
  // The device never ends, so only the limit stops the loop: 65536 bytes fit the first read, which
  // leaves room for 100001 - 65536 = 34465.
  Result<std::string> endless = ReadWholeFile("/dev/zero", 100000);
  ASSERT_TRUE(endless.ok()) << endless.error();
  EXPECT_EQ(100001u, endless->size());
}

TEST(ReadWholeFileTest, NamesTheFileAndTheReason) {
  TempDir dir;
  std::string folder = (dir / "folder").string();
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  // Opening a directory read-only succeeds; the failure comes from the first read, hence "read"
  // and not "open".
  EXPECT_EQ("read " + folder + ": is a directory", ReadWholeFile(folder, 10).error());
  std::string missing = (dir / "missing").string();
  EXPECT_EQ("open " + missing + ": no such file or directory", ReadWholeFile(missing, 10).error());
  // Root is not held back by permission bits, so the case would fail for it.
  if (geteuid() != 0) {
    std::string locked = dir.Write("locked", "x").string();
    ASSERT_EQ(0, chmod(locked.c_str(), 0));
    EXPECT_EQ("open " + locked + ": permission denied", ReadWholeFile(locked, 10).error());
  }
}

TEST(WriteAllTest, WritesEverythingThroughShortWrites) {
  int ends[2];
  ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
  UniqueFd read_end(ends[0]), write_end(ends[1]);
  // Far more than a pipe holds, so the writes come back short while the reader drains it.
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 253);
  std::string received;
  // The pipe must be drained while WriteAll runs; on a single thread the write would block for
  // good once the pipe was full.
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t got; (got = read(read_end.get(), buffer, sizeof buffer)) > 0;) {
      received.append(buffer, static_cast<size_t>(got));
    }
  });
  EXPECT_EQ(0, WriteAll(write_end.get(), data));
  // Closing the write end gives the reader its end of file; without it the join would never
  // return. The join in turn must come before received is compared, as the thread appends to it.
  EXPECT_EQ(0, write_end.Close());
  reader.join();
  EXPECT_TRUE(received == data) << received.size();
}

TEST(WriteAllTest, NamesTheFailure) {
  TempDir dir;
  const std::string path = dir.Write("f", "x").string();
  UniqueFd read_only(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(EBADF, WriteAll(read_only.get(), "y"));
  EXPECT_EQ("write f: bad file descriptor",
            WriteWholeDescriptor(read_only.get(), "f", "y").message());
  // Empty data never enters the write loop, so even a descriptor that cannot be written reports
  // success.
  EXPECT_TRUE(WriteWholeDescriptor(read_only.get(), "f", "").ok());
}

TEST(UniqueFdTest, CloseReportsItsResultOnce) {
  int ends[2];
  ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
  UniqueFd kept(ends[0]), lost(ends[1]);
  EXPECT_EQ(0, kept.Close());
  EXPECT_FALSE(kept.valid());
  EXPECT_EQ(0, kept.Close());       // nothing left to close
  // The kernel then refuses the owner's close with EBADF, and the owner must still let go of the
  // number, which may be reused.
  ASSERT_EQ(0, close(lost.get()));  // closed behind its owner's back
  EXPECT_EQ(EBADF, lost.Close());
  EXPECT_FALSE(lost.valid());
}

}  // namespace
}  // namespace tavrin
