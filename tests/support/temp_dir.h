// A fresh directory under the system's temporary folder, removed with everything in it
// when the TempDir goes out of scope.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Writes a file below the directory (creating parent folders) and returns its path.
  std::filesystem::path Write(std::string_view name, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

// The whole content of a file, or "<missing>" when it cannot be read.
std::string ReadFileOrMissing(const std::filesystem::path& path);

// Names of the entries of a directory, sorted.
std::vector<std::string> ListDir(const std::filesystem::path& dir);

}  // namespace tavrin::testing
