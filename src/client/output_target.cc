#include "client/output_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "client/file_io.h"
#include "client/naming.h"
#include "common/escaping.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "common/unique_fd.h"
#include "crypto/envelope.h"

namespace tavrin::client {
namespace {

constexpr char kStandardOutputName[] = "standard output";

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The directory a file at `path` lands in: what comes before its last "/", or "." for none.
std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Fails unless `directory` exists, is a directory and lets this process create files in it
// (its permissions, a read-only file system): the file could never be saved there, and the
// download would burn the item for nothing.
Status CheckDirectory(const std::string& directory) {
  struct stat info;
  if (stat(directory.c_str(), &info) != 0) return FileError("stat", directory, errno);
  if (!S_ISDIR(info.st_mode)) return FileError("stat", directory, ENOTDIR);
  if (faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return FileError("access", directory, errno);
  }
  return Status();
}

// The longest file name `directory` takes.
size_t NameLimit(const std::string& directory) {
  long limit = pathconf(directory.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<size_t>(limit) : kCommonNameMax;
}

}  // namespace

bool StickyKeepsOut(const struct stat& directory, const struct stat& file, uid_t user) {
  return (directory.st_mode & S_ISVTX) != 0 && user != 0 && file.st_uid != user &&
         directory.st_uid != user;
}

namespace {

// Fails when the saved file could never take the name `path`: something other than a regular
// file is there (a device or a pipe, /dev/null say, must never be swapped for a file), the
// name is longer than the file system takes, or a sticky directory keeps another user's
// file of that name (as in /tmp).
Status CheckReplaceable(const std::string& path) {
  const std::string directory = ParentOf(path);
  const size_t slash = path.rfind('/');
  const size_t name_length = slash == std::string::npos ? path.size() : path.size() - slash - 1;
  if (name_length > NameLimit(directory)) return FileError("open", path, ENAMETOOLONG);
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    return Status::Error("open " + path + ": not a regular file");
  }
  // The rename replaces the entry itself, a link included.
  struct stat parent;
  if (lstat(path.c_str(), &info) == 0 && stat(directory.c_str(), &parent) == 0 &&
      StickyKeepsOut(parent, info, geteuid())) {
    return FileError("rename", path, EPERM);
  }
  return Status();
}

// Writes `text` to `fd`: exactly into a pipe or a file, with unsafe characters escaped onto a
// terminal, which would act on them.
Status WriteShown(int fd, std::string_view name, std::string_view text) {
  if (isatty(fd) != 1) return WriteWholeDescriptor(fd, name, text);
  std::string shown = EscapeUnsafe(text, /*keep_line_breaks=*/true);
  Status written = WriteWholeDescriptor(fd, name, shown);
  crypto::Cleanse(shown);
  return written;
}

}  // namespace

// Points standard output at standard error for the rest of the run, keeping the real one
// for the file's bytes: every other line the run writes, the progress line included, then
// stays off the file's stream without each of them having to know.
class OutputTarget::Diversion {
 public:
  static Result<std::unique_ptr<Diversion>> Begin() {
    std::fflush(stdout);
    UniqueFd real(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!real.valid()) return FileError("dup", kStandardOutputName, errno);
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      return FileError("dup", kStandardOutputName, errno);
    }
    return std::unique_ptr<Diversion>(new Diversion(std::move(real)));
  }
  ~Diversion() {
    std::fflush(stdout);
    dup2(real_.get(), STDOUT_FILENO);
  }
  Diversion(const Diversion&) = delete;
  Diversion& operator=(const Diversion&) = delete;

  Status Write(std::string_view data) const {
    return WriteShown(real_.get(), kStandardOutputName, data);
  }

 private:
  explicit Diversion(UniqueFd real) : real_(std::move(real)) {}
  UniqueFd real_;
};

Result<OutputTarget> OutputTarget::Choose(std::string_view out_text) {
  std::string out(out_text);
  if (out.empty()) {
    if (Status usable = CheckDirectory("."); !usable.ok()) return usable;
    return OutputTarget("", "", nullptr);
  }
  if (out == kStandardOutput) {
    Result<std::unique_ptr<Diversion>> diversion = Diversion::Begin();
    if (!diversion.ok()) return diversion.status();
    return OutputTarget("", "", std::move(*diversion));
  }
  if (out.back() == '/' || IsDirectory(out)) {
    if (Status usable = CheckDirectory(out); !usable.ok()) return usable;
    return OutputTarget(out, "", nullptr);
  }
  if (Status usable = CheckDirectory(ParentOf(out)); !usable.ok()) return usable;
  if (Status usable = CheckReplaceable(out); !usable.ok()) return usable;
  return OutputTarget("", out, nullptr);
}

OutputTarget::OutputTarget(std::string directory, std::string path,
                           std::unique_ptr<Diversion> diversion)
    : directory_(std::move(directory)), path_(std::move(path)), diversion_(std::move(diversion)) {}

OutputTarget::OutputTarget(OutputTarget&&) noexcept = default;
OutputTarget& OutputTarget::operator=(OutputTarget&&) noexcept = default;
OutputTarget::~OutputTarget() = default;

std::string OutputTarget::Near() const {
  if (!path_.empty()) return path_;
  if (directory_.empty()) return ".";
  return directory_.back() == '/' ? directory_ : directory_ + "/";
}

Result<std::string> OutputTarget::Save(std::string_view filename, std::string_view data,
                                       PendingFile* pending) {
  if (diversion_) {
    if (Status written = diversion_->Write(data); !written.ok()) return written;
    return std::string("Written to ") + kStandardOutputName;
  }
  std::string path = path_;
  if (path.empty()) {
    std::string directory = directory_.empty() ? "." : directory_;
    std::string separator = directory_.empty() || directory_.back() == '/' ? "" : "/";
    path = directory_ + separator + OutputName(filename, NameLimit(directory));
  }
  Status written = pending ? pending->Commit(path) : ReplaceFile(path, data);
  if (!written.ok()) return written;
  return "Saved as: " + EscapeUnsafe(path);
}

Status OutputTarget::ShowText(std::string_view text) {
  if (diversion_) return diversion_->Write(text);
  std::fflush(stdout);
  return WriteShown(STDOUT_FILENO, kStandardOutputName, text);
}

}  // namespace tavrin::client
