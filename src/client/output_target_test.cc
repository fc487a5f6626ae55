#include "client/output_target.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/console.h"
#include "support/temp_dir.h"

namespace tavrin::client {
namespace {

using testing::ListDir;
using testing::ReadFileOrMissing;
using testing::TempDir;

TEST(OutputTarget, SavesIntoADirectoryOrUnderTheGivenPath) {
  const struct {
    std::string out;  // below the test's directory
    std::string filename;
    std::string saved;  // below the test's directory
  } cases[] = {
      {"into", "a.txt", "into/downloaded_a.txt"},
      {"into/", "a.txt", "into/downloaded_a.txt"},
      {"into", "../../up/b\x1b.txt", "into/downloaded_b_.txt"},
      {"into/mine.txt", "a.txt", "into/mine.txt"},
      {"into/existing.txt", "a.txt", "into/existing.txt"},  // replaced
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.Write("into/existing.txt", "old content that is longer");
    const std::string base = dir.path().string() + "/";
    Result<OutputTarget> target = OutputTarget::Choose(base + c.out);
    ASSERT_TRUE(target.ok()) << c.out << ": " << target.error();
    EXPECT_FALSE(target->to_standard_output());
    Result<std::string> saved = target->Save(c.filename, "new");
    ASSERT_TRUE(saved.ok()) << c.out << ": " << saved.error();
    EXPECT_EQ("Saved as: " + base + c.saved, *saved);
    EXPECT_EQ("new", ReadFileOrMissing(dir / c.saved)) << c.out;
  }
}

// A place the file could never be saved is refused when the target is chosen, before the
// relay is asked and the item burnt.
TEST(OutputTarget, RefusesWhatCouldNeverBeSavedBeforeAnythingIsDownloaded) {
  TempDir dir;
  dir.Write("file", "x");
  ASSERT_EQ(0, mkfifo((dir / "pipe").c_str(), 0644));
  const std::string base = dir.path().string() + "/";
  const struct {
    std::string out, error;
  } cases[] = {
      {"missing/", "stat " + base + "missing/: no such file or directory"},
      {"missing/a.txt", "stat " + base + "missing: no such file or directory"},
      {"file/a.txt", "stat " + base + "file: not a directory"},
      {"file/", "stat " + base + "file/: not a directory"},
      {"pipe", "open " + base + "pipe: not a regular file"},
      // No file system takes the name, so the rename after the download would fail.
      {std::string(256, 'n'), "open " + base + std::string(256, 'n') + ": file name too long"},
      {"missing/" + std::string(256, 'n'), "stat " + base + "missing: no such file or directory"},
  };
  for (const auto& c : cases) {
    Result<OutputTarget> target = OutputTarget::Choose(base + c.out);
    ASSERT_FALSE(target.ok()) << c.out;
    EXPECT_EQ(c.error, target.error());
  }
  EXPECT_EQ((std::vector<std::string>{"file", "pipe"}), ListDir(dir.path()));
  Result<OutputTarget> device = OutputTarget::Choose("/dev/null");
  ASSERT_FALSE(device.ok());
  EXPECT_EQ("open /dev/null: not a regular file", device.error());
}

// What Choose answers for `out`, asked from `cwd` by a process without root's right to write
// anywhere: a child that drops to an unprivileged user when the test runs as root.
std::string ChooseUnprivileged(const std::string& cwd, const std::string& out) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "pipe failed";
  pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    constexpr uid_t kNobody = 65534;
    if (chdir(cwd.c_str()) != 0) _exit(2);
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
    Result<OutputTarget> target = OutputTarget::Choose(out);
    const std::string answer = target.ok() ? "chosen" : target.error();
    _exit(write(pipe_fds[1], answer.data(), answer.size()) == ssize_t(answer.size()) ? 0 : 2);
  }
  close(pipe_fds[1]);
  std::string answer;
  char buffer[512];
  for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    answer.append(buffer, got);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return answer;
}

// A directory the file cannot be created in is refused before the relay is asked, as a
// missing one is: the download would burn the item and then fail to save it.
TEST(OutputTarget, RefusesADirectoryItCannotWriteBeforeAnythingIsDownloaded) {
  TempDir dir;
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));  // reachable by the unprivileged child
  const std::string base = dir.path().string() + "/";
  ASSERT_EQ(0, mkdir((base + "locked").c_str(), 0555));
  ASSERT_EQ(0, mkdir((base + "open").c_str(), 0777));
  ASSERT_EQ(0, chmod((base + "open").c_str(), 0777));  // whatever the file-creation mask
  const struct {
    std::string cwd, out, answer;
  } cases[] = {
      {base + "locked", "", "access .: permission denied"},
      {base, base + "locked", "access " + base + "locked: permission denied"},
      {base, base + "locked/", "access " + base + "locked/: permission denied"},
      {base, base + "locked/a.txt", "access " + base + "locked: permission denied"},
      {base + "open", "", "chosen"},
      {base, base + "open/a.txt", "chosen"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.answer, ChooseUnprivileged(c.cwd, c.out)) << c.cwd << " -out " << c.out;
  }
  EXPECT_TRUE(ListDir(base + "locked").empty());
}

// Another user's file in a sticky directory (as in /tmp) can be neither replaced nor removed:
// a save onto it would fail after the item was burnt, so it is refused first.
TEST(OutputTarget, RefusesAnotherUsersFileInAStickyDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a second user: run as root";
  TempDir dir;
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  const std::string shared = dir.path().string() + "/shared";
  ASSERT_EQ(0, mkdir(shared.c_str(), 0777));
  ASSERT_EQ(0, chmod(shared.c_str(), 01777));
  dir.Write("shared/theirs.txt", "root's");
  EXPECT_EQ("rename " + shared + "/theirs.txt: operation not permitted",
            ChooseUnprivileged(shared, shared + "/theirs.txt"));
  EXPECT_EQ("chosen", ChooseUnprivileged(shared, shared + "/mine.txt"));
  EXPECT_EQ("chosen", ChooseUnprivileged(shared, shared + "/"));

  struct stat sticky {
  }, file{};
  sticky.st_mode = S_IFDIR | 01777;
  file.st_mode = S_IFREG | 0644;
  const struct {
    uid_t directory_owner, file_owner, user;
    bool kept_out;
  } cases[] = {
      {0, 0, 1000, true}, {0, 1000, 1000, false}, {1000, 0, 1000, false}, {0, 0, 0, false}};
  for (const auto& c : cases) {
    sticky.st_uid = c.directory_owner;
    file.st_uid = c.file_owner;
    EXPECT_EQ(c.kept_out, StickyKeepsOut(sticky, file, c.user));
  }
  sticky.st_mode = S_IFDIR | 0777;
  EXPECT_FALSE(StickyKeepsOut(sticky, file, 1000)) << "not sticky";
}

// Points the process's standard output and standard error at files for the length of a test,
// so that what reaches each descriptor can be read back.
class StandardStreams {
 public:
  StandardStreams(const std::string& out_path, const std::string& err_path) {
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out_ = dup(STDOUT_FILENO);
    saved_err_ = dup(STDERR_FILENO);
    Point(STDOUT_FILENO, out_path);
    Point(STDERR_FILENO, err_path);
  }
  ~StandardStreams() {
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out_, STDOUT_FILENO);
    dup2(saved_err_, STDERR_FILENO);
    close(saved_out_);
    close(saved_err_);
  }

 private:
  static void Point(int stream, const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(fd, stream);
    close(fd);
  }
  int saved_out_, saved_err_;
};

TEST(OutputTarget, StandardOutputTakesTheFileAloneAndTheDialogueGoesToStandardError) {
  TempDir dir;
  Result<std::string> saved = Status::Error("not run");
  {
    StandardStreams streams((dir / "out").string(), (dir / "err").string());
    Say("before\n");
    Result<OutputTarget> target = OutputTarget::Choose("-");
    ASSERT_TRUE(target.ok()) << target.error();
    EXPECT_TRUE(target->to_standard_output());
    Say("Connecting...\n");
    std::printf("progress");
    saved = target->Save("a.txt", std::string("hunter2\0\n", 9));
    Say("\ndone\n");
  }
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ("Written to standard output", *saved);
  EXPECT_EQ(std::string("before\nhunter2\0\n", 16), ReadFileOrMissing(dir / "out"));
  EXPECT_EQ("Connecting...\nprogress\ndone\n", ReadFileOrMissing(dir / "err"));
}

TEST(OutputTarget, OnATerminalStandardOutputShowsControlBytesEscaped) {
  TempDir dir;
  int controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(controller, 0);
  ASSERT_EQ(0, grantpt(controller));
  ASSERT_EQ(0, unlockpt(controller));
  Result<std::string> saved = Status::Error("not run");
  {
    StandardStreams streams(ptsname(controller), (dir / "err").string());
    Result<OutputTarget> target = OutputTarget::Choose("-");
    ASSERT_TRUE(target.ok()) << target.error();
    saved = target->Save("a.txt", "pw\x1b]0;owned\x07\xc2\x9b\tend\n");
  }
  ASSERT_TRUE(saved.ok()) << saved.error();
  char shown[256];
  ssize_t got = read(controller, shown, sizeof shown);
  close(controller);
  ASSERT_GT(got, 0);
  // The terminal turns the line feed into a carriage return and a line feed.
  EXPECT_EQ("pw\\x1b]0;owned\\x07\\u009b\tend\r\n", std::string(shown, static_cast<size_t>(got)));
}

TEST(OutputTarget, AFailedWriteToStandardOutputIsAFailure) {
  TempDir dir;
  Result<std::string> saved = Status::Error("not run");
  {
    StandardStreams streams("/dev/full", (dir / "err").string());
    Result<OutputTarget> target = OutputTarget::Choose("-");
    ASSERT_TRUE(target.ok()) << target.error();
    saved = target->Save("a.txt", "hunter2");
  }
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ("write standard output: no space left on device", saved.error());
}

}  // namespace
}  // namespace tavrin::client
