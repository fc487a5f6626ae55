/*
 * Runs ReplaceFile, PendingFile and SavePrivately against real directories and judges them by what
 * is left there: names, contents and permission bits. A save goes from Create through Append to
 * Commit, and the destructor then removes the temporary file unless it was renamed or kept, so
 * several tests destroy the object before they list the directory. The file-creation mask, TMPDIR,
 * the file-size limit and signal handling belong to the whole process, so tests that change them
 * put them back before they check the outcome.
 */
#include "client/file_io.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"

namespace tavrin::client {
namespace {

using testing::ListDir;
using testing::ReadFileOrMissing;
using testing::TempDir;

TEST(ReplaceFileTest, CreatesWithReadableBitsUnderTheMask) {
  TempDir dir;
  // Create reads the mask, so it has to be set before the call; 0644 & ~022 leaves 0644.
  mode_t old_mask = umask(022);
  std::string path = (dir / "out.bin").string();
  // The explicit length keeps the zero byte and the "b" after it, which a plain C string would cut
  // off.
  Status written = ReplaceFile(path, std::string("a\0b", 3));
  umask(old_mask);
  ASSERT_TRUE(written.ok()) << written.message();
  EXPECT_EQ(std::string("a\0b", 3), ReadFileOrMissing(path));
  struct stat info;
  ASSERT_EQ(0, stat(path.c_str(), &info));
  EXPECT_EQ(0644u, info.st_mode & 0777);
  EXPECT_EQ(std::vector<std::string>{"out.bin"}, ListDir(dir.path()));
}

TEST(ReplaceFileTest, ReplacesAnExistingFileWhole) {
  TempDir dir;
  std::string path = dir.Write("out.txt", "a much longer old content").string();
  ASSERT_TRUE(ReplaceFile(path, "new").ok());
  EXPECT_EQ("new", ReadFileOrMissing(path));
  // With no bytes nothing is written, but Commit still renames the empty temporary file over the
  // old one.
  ASSERT_TRUE(ReplaceFile(path, "").ok());
  EXPECT_EQ("", ReadFileOrMissing(path));
  EXPECT_EQ(std::vector<std::string>{"out.txt"}, ListDir(dir.path()));
}

TEST(ReplaceFileTest, AFailureLeavesNothingBehind) {
  TempDir dir;
  std::string folder = (dir / "taken").string();
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  // The bytes are written and synced here and only the rename onto a directory fails, so the
  // destructor has a temporary file to remove.
  EXPECT_EQ("open " + folder + ": is a directory", ReplaceFile(folder, "x").message());
  EXPECT_EQ(std::vector<std::string>{"taken"}, ListDir(dir.path()));

  // Root is not held back by the directory's permission bits, so the refusal cannot be provoked
  // there.
  if (geteuid() != 0) {
    std::string locked = (dir / "locked").string();
    ASSERT_EQ(0, mkdir(locked.c_str(), 0555));
    std::string inside = locked + "/out.txt";
    // This fails earlier, when Create opens the temporary file, yet the message names the wanted
    // path.
    EXPECT_EQ("open " + inside + ": permission denied", ReplaceFile(inside, "x").message());
    EXPECT_TRUE(ListDir(locked).empty());
  }
}

TEST(ReplaceFileTest, AFailedWriteKeepsTheOldFileAndLeavesNoPartialOne) {
  TempDir dir;
  std::string path = dir.Write("out.txt", "old").string();
  // A file-size limit makes the write itself fail (EFBIG) after the file was created.
  struct rlimit old_limit;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old_limit));
  struct rlimit small = old_limit;
  // Only the soft limit drops, so an unprivileged process can raise it again afterwards.
  small.rlim_cur = 1024;
  // The signal's default action would end the test process; once it is ignored, the write returns
  // the error instead.
  sighandler_t old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  // 4096 bytes stay below the 256 KiB buffer, so Append only gathers them and the write fails
  // inside Commit, before the rename.
  Status written = ReplaceFile(path, std::string(4096, 'x'));
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ("write " + path + ": file too large", written.message());
  EXPECT_EQ("old", ReadFileOrMissing(path));
  EXPECT_EQ(std::vector<std::string>{"out.txt"}, ListDir(dir.path()));
}

TEST(PendingFileTest, TakesItsNameOnlyWhenCommitted) {
  TempDir dir;
  const std::string near = (dir / "x").string();
  {
    Result<std::unique_ptr<PendingFile>> dropped = PendingFile::Create(near);
    ASSERT_TRUE(dropped.ok()) << dropped.error();
    (*dropped)->Append("never seen");
    // The appended bytes are still in memory, but the file itself exists from Create on.
    EXPECT_EQ(1u, ListDir(dir.path()).size());
  }
  EXPECT_TRUE(ListDir(dir.path()).empty());

  Result<std::unique_ptr<PendingFile>> file = PendingFile::Create(near);
  ASSERT_TRUE(file.ok()) << file.error();
  (*file)->Append("first, and longer");
  (*file)->Restart();
  (*file)->Append("second");
  ASSERT_TRUE((*file)->Commit((dir / "final.txt").string()).ok());
  file->reset();
  EXPECT_EQ(std::vector<std::string>{"final.txt"}, ListDir(dir.path()));
  EXPECT_EQ("second", ReadFileOrMissing(dir / "final.txt"));
}

// Until the tag checks, the bytes are no one's to read; only then does the file get the bits
// a saved file has. Its name is drawn at random, so that another user cannot plant it first.
TEST(PendingFileTest, IsPrivateUnderARandomNameUntilCommitted) {
  TempDir dir;
  const mode_t old_mask = umask(022);
  Result<std::unique_ptr<PendingFile>> file = PendingFile::Create((dir / "x").string());
  // A second file from the same path, alive at the same time, has to get a name of its own.
  Result<std::unique_ptr<PendingFile>> other = PendingFile::Create((dir / "x").string());
  umask(old_mask);
  ASSERT_TRUE(file.ok() && other.ok());
  std::vector<std::string> names = ListDir(dir.path());
  ASSERT_EQ(2u, names.size());
  for (const std::string& name : names) {
    EXPECT_TRUE(name.starts_with(".tavrin-") && name.ends_with(".part")) << name;
    EXPECT_EQ(std::string::npos, name.find(std::to_string(getpid()))) << name;
    struct stat info;
    ASSERT_EQ(0, stat((dir / name).c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777) << name;
  }
  (*file)->Append("checked");
  // The old mask is back by now; the bits follow the mask that Create recorded, 022.
  ASSERT_TRUE((*file)->Commit((dir / "final").string()).ok());
  struct stat info;
  ASSERT_EQ(0, stat((dir / "final").c_str(), &info));
  EXPECT_EQ(0644u, info.st_mode & 0777);
}

TEST(SavePrivatelyTest, WritesAFreshFileOnlyItsOwnerCanRead) {
  TempDir dir;
  const char* old = std::getenv("TMPDIR");
  // A copy, because setenv may invalidate the text getenv returned.
  const std::string saved_tmpdir = old ? old : "";
  setenv("TMPDIR", dir.path().c_str(), 1);
  Result<std::string> first = SavePrivately(std::string("a\0b", 3));
  Result<std::string> second = SavePrivately("again");
  if (old) {
    setenv("TMPDIR", saved_tmpdir.c_str(), 1);
  } else {
    // A variable that was not set before is removed, not left behind as an empty one.
    unsetenv("TMPDIR");
  }
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(first->starts_with(dir.path().string() + "/tavrin-")) << *first;
  EXPECT_EQ(std::string("a\0b", 3), ReadFileOrMissing(*first));
  struct stat info;
  ASSERT_EQ(0, stat(first->c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
}

TEST(PendingFileTest, KeepsOnlyAWholeFileThatCouldNotTakeItsName) {
  TempDir dir;
  const std::string near = (dir / "x").string();
  {
    Result<std::unique_ptr<PendingFile>> unfinished = PendingFile::Create(near);
    ASSERT_TRUE(unfinished.ok()) << unfinished.error();
    (*unfinished)->Append("not committed");
    // Without a Commit the file was never marked whole, so Keep declines and the destructor still
    // removes it.
    EXPECT_EQ("", (*unfinished)->Keep());
  }
  EXPECT_TRUE(ListDir(dir.path()).empty());

  const std::string folder = (dir / "taken").string();
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  Result<std::unique_ptr<PendingFile>> file = PendingFile::Create(near);
  ASSERT_TRUE(file.ok()) << file.error();
  (*file)->Append("whole");
  EXPECT_EQ("open " + folder + ": is a directory", (*file)->Commit(folder).message());
  // Must come before the reset below: Keep is what stops the destructor from unlinking the file.
  const std::string kept = (*file)->Keep();
  file->reset();
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ("whole", ReadFileOrMissing(kept));
  // The folder that blocked the rename and the kept file.
  EXPECT_EQ(2u, ListDir(dir.path()).size());
}

TEST(PendingFileTest, KeepsEveryPieceWhileSyncingInTheBackground) {
  // Several megabytes in download-sized pieces set background syncs going, one of them
  // across a restart; the committed file holds exactly what came after the restart.
  TempDir dir;
  Result<std::unique_ptr<PendingFile>> file = PendingFile::Create((dir / "x").string());
  ASSERT_TRUE(file.ok()) << file.error();
  // Sixteen pieces of 16 KiB fill the 256 KiB buffer, and four such writes make the megabyte that
  // asks for a background sync.
  std::string piece(16 * 1024, '\0');
  auto append_megabytes = [&](int megabytes, std::string& kept) {
    for (int i = 0; i < megabytes * 64; ++i) {
      // The letter changes from piece to piece, so a lost or misplaced piece shows up in the
      // comparison.
      piece.assign(piece.size(), static_cast<char>('a' + i % 26));
      (*file)->Append(piece);
      kept += piece;
    }
  };
  std::string dropped, kept;
  append_megabytes(2, dropped);
  (*file)->Restart();
  append_megabytes(3, kept);
  ASSERT_TRUE((*file)->Commit((dir / "final.bin").string()).ok());
  file->reset();
  EXPECT_EQ(std::vector<std::string>{"final.bin"}, ListDir(dir.path()));
  // Compared as a plain condition, so a mismatch does not print megabytes of text.
  EXPECT_TRUE(ReadFileOrMissing(dir / "final.bin") == kept);
}

TEST(ReplaceFileTest, ATerminationSignalLeavesNoTemporaryFile) {
  // A child writes a large file and is sent SIGTERM while it does: it must die of the signal
  // with the directory holding either nothing or the whole file, never a temporary one.
  TempDir dir;
  const std::string content(32 << 20, 'z');
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    (void)!write(ready[1], "r", 1);
    Status written = ReplaceFile((dir / "out.bin").string(), content);
    // Leaves at once, without running the test process's exit handlers in the child. It is reached
    // only if no signal ended the child first.
    _exit(written.ok() ? 0 : 3);
  }
  // With the parent's write end closed, the read below returns 0 instead of blocking if the child
  // dies before it writes.
  close(ready[1]);
  char byte;
  ASSERT_EQ(1, read(ready[0], &byte, 1));
  close(ready[0]);
  // Strikes once the temporary file exists: while the bytes are written or synced.
  for (int i = 0; i < 5000 && ListDir(dir.path()).empty(); ++i) usleep(1000);
  // The signal is held while the child's PendingFile exists and takes effect once that object is
  // gone, before the child can reach _exit.
  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status)) << "the write ended before the signal came: " << status;
  EXPECT_EQ(SIGTERM, WTERMSIG(status));
  // Both outcomes are allowed: a signal that came before the file was made leaves nothing, while
  // one held during the save lets the rename finish first.
  std::vector<std::string> left = ListDir(dir.path());
  if (!left.empty()) {
    EXPECT_EQ(std::vector<std::string>{"out.bin"}, left);
    // The name alone would not prove a whole file; the size must be the full 32 MiB, 33554432
    // bytes.
    EXPECT_EQ(content.size(), std::filesystem::file_size(dir / "out.bin"));
  }
}

}  // namespace
}  // namespace tavrin::client
