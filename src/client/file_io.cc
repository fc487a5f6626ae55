#include "client/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_error.h"
#include "common/file_io.h"
#include "crypto/envelope.h"

namespace tavrin::client {
namespace {

// A name for the temporary file beside `path` that no other run is using.
std::string TemporaryName(const std::string& path, int attempt) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  return dir + ".tavrin-" + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".part";
}

}  // namespace

Result<std::unique_ptr<PendingFile>> PendingFile::Create(const std::string& near) {
  // Made before the file, so that signals are held from the moment it exists.
  std::unique_ptr<PendingFile> file(new PendingFile());
  for (int attempt = 0;; ++attempt) {
    std::string temporary = TemporaryName(near, attempt);
    UniqueFd fd(open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.valid()) {
      file->temporary_ = std::move(temporary);
      file->fd_ = std::move(fd);
      return file;
    }
    if (errno != EEXIST || attempt >= 100) return FileError("open", near, errno);
  }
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

Status ReplaceFile(const std::string& path, std::string_view data) {
  Result<std::unique_ptr<PendingFile>> file = PendingFile::Create(path);
  if (!file.ok()) return file.status();
  (*file)->Append(data);
  return (*file)->Commit(path);
}

}  // namespace tavrin::client
