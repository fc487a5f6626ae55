#include "client/output_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "client/console.h"
#include "client/file_io.h"
#include "client/naming.h"
#include "common/file_error.h"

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

// Fails unless `directory` exists and is a directory: the file could never be saved there.
Status CheckDirectory(const std::string& directory) {
  struct stat info;
  if (stat(directory.c_str(), &info) != 0) return FileError("stat", directory, errno);
  if (!S_ISDIR(info.st_mode)) return FileError("stat", directory, ENOTDIR);
  return Status();
}

// Fails when `path` is something other than a regular file: the saved file replaces what is
// there, and a device or a pipe (/dev/null, say) must never be swapped for a file.
Status CheckReplaceable(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return Status();
  return Status::Error("open " + path + ": not a regular file");
}

// The bytes as a terminal may be given them: every control byte but line feed and tab, and
// every byte outside ASCII (which could form a C1 control), as \xNN, so that a sender can
// never drive the receiver's terminal.
std::string TerminalSafe(std::string_view data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(data.size());
  for (unsigned char byte : data) {
    if ((byte >= 0x20 && byte < 0x7f) || byte == '\n' || byte == '\t') {
      shown.push_back(static_cast<char>(byte));
    } else {
      shown += "\\x";
      shown.push_back(kHex[byte >> 4]);
      shown.push_back(kHex[byte & 0xf]);
    }
  }
  return shown;
}

}  // namespace

// Points standard output at standard error for the rest of the run, keeping the real one
// for the file's bytes: every other line the run writes, the progress line included, then
// stays off the file's stream without each of them having to know.
class OutputTarget::Diversion {
 public:
  static Result<std::unique_ptr<Diversion>> Begin() {
    std::fflush(stdout);
    int real = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (real < 0) return FileError("dup", kStandardOutputName, errno);
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      int error = errno;
      close(real);
      return FileError("dup", kStandardOutputName, error);
    }
    return std::unique_ptr<Diversion>(new Diversion(real));
  }
  ~Diversion() {
    std::fflush(stdout);
    dup2(real_, STDOUT_FILENO);
    close(real_);
  }
  Diversion(const Diversion&) = delete;
  Diversion& operator=(const Diversion&) = delete;

  // Writes to the real standard output: exactly the bytes into a pipe or a file, escaped
  // onto a terminal.
  Status Write(std::string_view data) const {
    if (isatty(real_) != 1) return WriteWholeDescriptor(real_, kStandardOutputName, data);
    return WriteWholeDescriptor(real_, kStandardOutputName, TerminalSafe(data));
  }

 private:
  explicit Diversion(int real) : real_(real) {}
  int real_;
};

Result<OutputTarget> OutputTarget::Choose(std::string_view out_text) {
  std::string out(out_text);
  if (out.empty()) return OutputTarget("", "", nullptr);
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

Result<std::string> OutputTarget::Save(std::string_view filename, std::string_view data) {
  if (diversion_) {
    if (Status written = diversion_->Write(data); !written.ok()) return written;
    return std::string("Written to ") + kStandardOutputName;
  }
  std::string path = path_;
  if (path.empty()) {
    std::string separator = directory_.empty() || directory_.back() == '/' ? "" : "/";
    path = directory_ + separator + OutputName(filename);
  }
  if (Status written = ReplaceFile(path, data); !written.ok()) return written;
  return "Saved as: " + path;
}

Status OutputTarget::ShowText(std::string_view text) {
  if (diversion_) return diversion_->Write(text);
  Say(text);
  return Status();
}

}  // namespace tavrin::client
