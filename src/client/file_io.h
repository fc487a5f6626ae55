// The file a transfer writes, which takes its name only when whole. Failures read like
// "open report.pdf: permission denied".
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "client/background_sync.h"
#include "client/process_guard.h"
#include "common/status.h"
#include "common/unique_fd.h"

namespace tavrin::client {

// A file written under a temporary name beside where it will live, that takes its final
// name only when committed: dropped uncommitted, it is removed, so a failed or abandoned
// write leaves nothing behind. SIGINT, SIGTERM and SIGHUP wait while it exists, so that an
// interrupted run never leaves it either.
class PendingFile {
 public:
  // Creates the temporary file in the directory part of `near`, under a random name drawn
  // again while it is taken, readable by its owner alone: it holds bytes not yet checked. A
  // failure names `near`.
  static Result<std::unique_ptr<PendingFile>> Create(const std::string& near);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Appends bytes. The first failure sticks: later calls do nothing and Commit reports it.
  // Small pieces are gathered into larger writes. Every megabyte what came so far is synced
  // in the background, so that the sync at Commit finds little left to do.
  void Append(std::string_view bytes);
  // Empties the file, for content that starts over.
  void Restart();
  // Appends the file's first `size` bytes to `out`; fails after a failed write, or when the
  // file is shorter.
  Status CopyFront(size_t size, std::string& out);
  // Gives the file its final permission bits (0644 before the file-creation mask), syncs it,
  // so that a crash never leaves a partial file under the final name, and renames it to
  // `path`, replacing a file of that name. Failures name `path`.
  Status Commit(const std::string& path);
  // After a Commit that synced the file but could not rename it: keeps the file under its
  // temporary name instead of removing it, and returns that name. Returns "" (and keeps
  // nothing) when the file never became whole and synced, or was renamed.
  std::string Keep();

 private:
  // Pieces are gathered up to this size before they are written.
  static constexpr size_t kWriteSize = 256 * 1024;

  PendingFile() = default;
  void WritePending();
  void Write(std::string_view bytes);

  SignalsHeld held_;  // taken before the file exists, given back after it is gone
  std::string temporary_;
  mode_t public_mode_ = 0644;
  UniqueFd fd_;
  int error_ = 0;  // errno of the first failed write
  bool committed_ = false;
  bool whole_ = false;  // written and synced whole by Commit
  bool kept_ = false;
  std::string pending_;  // appended bytes not yet written, wiped when the file goes
  size_t written_ = 0;   // bytes written since the file was made or restarted
  size_t synced_ = 0;    // of which a background sync was asked for
  std::unique_ptr<BackgroundSync> syncer_;  // made with the first megabyte
};

// Writes `data` to a new file that only its owner can read, under a random name in the
// user's temporary directory ($TMPDIR, else /tmp), synced; returns its path. For bytes that
// exist nowhere else once a save failed.
Result<std::string> SavePrivately(std::string_view data);

// Makes `path` a file holding exactly `data`, through a PendingFile: created with
// permission bits 0644 (before the file-creation mask) or replacing a file of that name,
// never left partial. Failures name `path`, not the temporary file.
Status ReplaceFile(const std::string& path, std::string_view data);

}  // namespace tavrin::client
