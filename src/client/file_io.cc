#include "client/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "common/file_error.h"
#include "common/file_io.h"
#include "common/random.h"
#include "crypto/envelope.h"

namespace tavrin::client {
namespace {

// The directory part of `path`, with its "/"; "" for the current directory.
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// 16 random hexadecimal digits: a name another local user cannot guess and plant first.
Result<std::string> RandomPart() {
  unsigned char bytes[8];
  if (Status filled = FillRandom(bytes, sizeof bytes); !filled.ok()) return filled;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string part;
  for (unsigned char byte : bytes) {
    part.push_back(kHex[byte >> 4]);
    part.push_back(kHex[byte & 0xf]);
  }
  return part;
}

// The permission bits a file created with 0644 gets under the process's file-creation mask.
// The mask can only be read by setting it: this is done while no other thread of the client
// creates files.
mode_t PublicMode() {
  const mode_t mask = umask(077);
  umask(mask);
  return 0644 & ~mask;
}

// Creates a new file, readable by its owner alone, named `prefix` + random part + `suffix`;
// a name that is taken already is drawn again. Failures name `shown`.
Result<std::pair<std::string, UniqueFd>> CreatePrivate(const std::string& prefix,
                                                       std::string_view suffix,
                                                       const std::string& shown) {
  constexpr int kAttempts = 100;
  for (int attempt = 0;; ++attempt) {
    Result<std::string> part = RandomPart();
    if (!part.ok()) return part.status();
    std::string name = prefix + *part + std::string(suffix);
    UniqueFd fd(open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.valid()) return std::make_pair(std::move(name), std::move(fd));
    if (errno != EEXIST || attempt + 1 >= kAttempts) return FileError("open", shown, errno);
  }
}

}  // namespace

Result<std::unique_ptr<PendingFile>> PendingFile::Create(const std::string& near) {
  // Made before the file, so that signals are held from the moment it exists.
  std::unique_ptr<PendingFile> file(new PendingFile());
  file->public_mode_ = PublicMode();
  Result<std::pair<std::string, UniqueFd>> made =
      CreatePrivate(DirectoryOf(near) + ".tavrin-", ".part", near);
  if (!made.ok()) return made.status();
  file->temporary_ = std::move(made->first);
  file->fd_ = std::move(made->second);
  return file;
}

PendingFile::~PendingFile() {
  if (syncer_) syncer_->Stop();
  fd_.Reset();
  if (!committed_ && !kept_ && !temporary_.empty()) unlink(temporary_.c_str());
  crypto::Cleanse(pending_.data(), pending_.capacity());
}

void PendingFile::Append(std::string_view bytes) {
  if (error_ != 0) return;
  if (pending_.size() + bytes.size() < kWriteSize) {
    if (pending_.capacity() < kWriteSize) pending_.reserve(kWriteSize);
    pending_.append(bytes);
    return;
  }
  // The buffer is topped up and written whole; a rest too large for it goes out directly.
  const size_t top_up = pending_.empty() ? 0 : kWriteSize - pending_.size();
  pending_.append(bytes.substr(0, top_up));
  bytes.remove_prefix(top_up);
  WritePending();
  if (bytes.size() < kWriteSize) {
    pending_.append(bytes);
  } else {
    Write(bytes);
  }
}

void PendingFile::WritePending() {
  Write(pending_);
  pending_.clear();
}

void PendingFile::Write(std::string_view bytes) {
  if (error_ != 0 || bytes.empty()) return;
  error_ = WriteAll(fd_.get(), bytes);
  written_ += bytes.size();
  constexpr size_t kSyncStep = 1 << 20;
  if (error_ == 0 && written_ - synced_ >= kSyncStep) {
    if (!syncer_) syncer_ = std::make_unique<BackgroundSync>(fd_.get());
    syncer_->Nudge();
    synced_ = written_;
  }
}

void PendingFile::Restart() {
  pending_.clear();
  if (error_ == 0 && ftruncate(fd_.get(), 0) != 0) error_ = errno;
  if (error_ == 0 && lseek(fd_.get(), 0, SEEK_SET) < 0) error_ = errno;
  written_ = 0;
  synced_ = 0;
}

Status PendingFile::CopyFront(size_t size, std::string& out) {
  WritePending();
  if (error_ != 0) return FileError("write", temporary_, error_);
  const size_t start = out.size();
  out.resize(start + size);
  for (size_t done = 0; done < size;) {
    ssize_t got =
        pread(fd_.get(), out.data() + start + done, size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return FileError("read", temporary_, got < 0 ? errno : EIO);
    done += static_cast<size_t>(got);
  }
  return Status();
}

Status PendingFile::Commit(const std::string& path) {
  WritePending();
  int error = error_;
  // The descriptor may only close once no background sync uses it.
  if (syncer_) {
    const int sync_error = syncer_->Stop();
    if (error == 0) error = sync_error;
  }
  // Readable by others only now that what it holds has been checked whole.
  if (error == 0 && fchmod(fd_.get(), public_mode_) != 0) error = errno;
  if (error == 0 && fsync(fd_.get()) != 0) error = errno;
  const int close_error = fd_.Close();
  if (error == 0) error = close_error;
  if (error != 0) return FileError("write", path, error);
  whole_ = true;
  if (rename(temporary_.c_str(), path.c_str()) != 0) return FileError("open", path, errno);
  committed_ = true;
  return Status();
}

std::string PendingFile::Keep() {
  if (!whole_ || committed_) return "";
  kept_ = true;
  return temporary_;
}

Result<std::string> SavePrivately(std::string_view data) {
  const char* variable = std::getenv("TMPDIR");
  std::string directory = variable != nullptr && *variable == '/' ? variable : "/tmp";
  if (directory.back() != '/') directory += '/';
  Result<std::pair<std::string, UniqueFd>> made =
      CreatePrivate(directory + "tavrin-", ".saved", directory);
  if (!made.ok()) return made.status();
  auto& [name, fd] = *made;
  int error = WriteAll(fd.get(), data);
  if (error == 0 && fsync(fd.get()) != 0) error = errno;
  if (error == 0) error = fd.Close();
  if (error != 0) {
    unlink(name.c_str());
    return FileError("write", name, error);
  }
  return name;
}

Status ReplaceFile(const std::string& path, std::string_view data) {
  Result<std::unique_ptr<PendingFile>> file = PendingFile::Create(path);
  if (!file.ok()) return file.status();
  (*file)->Append(data);
  return (*file)->Commit(path);
}

}  // namespace tavrin::client
