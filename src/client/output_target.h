// Where `get` puts the file it received: `-out`'s choice, or "downloaded_<name>" in the
// current directory when there is none.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>

#include "client/file_io.h"
#include "common/status.h"

namespace tavrin::client {

// The "-out" value that sends the file's bytes to standard output.
inline constexpr std::string_view kStandardOutput = "-";

// Whether a sticky `directory` keeps `user` from replacing (or removing) `file` in it: the
// file and the directory are another user's, and `user` is no superuser.
bool StickyKeepsOut(const struct stat& directory, const struct stat& file, uid_t user);

class OutputTarget {
 public:
  // `out` as -out gave it: empty for "downloaded_<name>" in the current directory; "-" for
  // standard output; an existing directory (or any path ending in "/") for
  // "downloaded_<name>" inside it; anything else for the file's own path. Fails, before
  // anything is downloaded and burnt, when the directory the file would land in is missing
  // or cannot be written, or when the path names something other than a regular file (a
  // device, a pipe).
  // For "-", standard output takes the file's bytes alone from here on: whatever else the
  // run writes there (dialogue, progress line) goes to standard error until the target is
  // destroyed.
  static Result<OutputTarget> Choose(std::string_view out);

  OutputTarget(OutputTarget&&) noexcept;
  OutputTarget& operator=(OutputTarget&&) noexcept;
  ~OutputTarget();

  // A path in the directory where the file will land, for a PendingFile made there.
  std::string Near() const;

  // Puts the file named `filename` by the sender where the target says, and returns what the
  // success line tells the user ("Saved as: downloaded_a.txt"). A path takes the content of
  // `pending` when there is one (PendingFile::Commit), else `data`, never leaving a partial
  // file or touching an existing one on failure; on standard output `data` is written, and a
  // write that fails after some bytes went out still fails. Onto a terminal the bytes are
  // shown with unsafe characters escaped (EscapeUnsafe): the sender must not drive the
  // receiver's terminal.
  Result<std::string> Save(std::string_view filename, std::string_view data,
                           PendingFile* pending = nullptr);

  // Shows text that is no payload record where standard output was when the run began,
  // escaped as Save escapes onto a terminal.
  Status ShowText(std::string_view text);

  bool to_standard_output() const { return diversion_ != nullptr; }
  // Whether -out chose the place (a path, a directory or standard output).
  bool named() const { return !directory_.empty() || !path_.empty() || diversion_ != nullptr; }

 private:
  class Diversion;
  OutputTarget(std::string directory, std::string path, std::unique_ptr<Diversion> diversion);

  std::string directory_;  // where "downloaded_<name>" goes; "" for the current directory
  std::string path_;       // the file's own path, when -out named one
  std::unique_ptr<Diversion> diversion_;  // set when the file goes to standard output
};

}  // namespace tavrin::client
