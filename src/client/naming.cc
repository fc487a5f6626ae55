#include "client/naming.h"

#include "common/escaping.h"

namespace tavrin::client {
namespace {

constexpr std::string_view kSavedPrefix = "downloaded_";
// An extension longer than this is more likely part of the name; it is cut like the rest.
constexpr size_t kMaxKeptExtension = 32;

// Characters that show as nothing (or as a bare line break), so that two names that look the
// same on screen would be different files: zero-width space, byte-order mark, soft hyphen,
// line and paragraph separators.
bool IsInvisible(char32_t code) {
  return code == 0x200b || code == 0xfeff || code == 0x00ad || code == 0x2028 || code == 0x2029;
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// Cuts `name` to `name_max` bytes, keeping its extension and never splitting a character.
std::string CutToLimit(std::string name, size_t name_max) {
  if (name.size() <= name_max) return name;
  std::string extension;
  const size_t dot = name.rfind('.');
  // The extension is kept only when some of the name fits beside it.
  if (dot != std::string::npos && dot > kSavedPrefix.size() &&
      name.size() - dot <= kMaxKeptExtension && name.size() - dot < name_max) {
    extension = name.substr(dot);
  }
  size_t stem_end = name_max - extension.size();
  while (stem_end > 0 && IsContinuationByte(name[stem_end])) --stem_end;
  return name.substr(0, stem_end) + extension;
}

}  // namespace

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

std::string OutputName(std::string_view filename, size_t name_max) {
  size_t separator = filename.find_last_of("/\\");
  if (separator != std::string_view::npos) filename.remove_prefix(separator + 1);
  std::string name(kSavedPrefix);
  while (!filename.empty()) {
    const TextUnit unit = FirstUnit(filename);
    if (unit.unsafe || IsInvisible(unit.code)) {
      name.push_back('_');
    } else {
      name.append(filename.substr(0, unit.length));
    }
    filename.remove_prefix(unit.length);
  }
  return CutToLimit(std::move(name), name_max);
}

}  // namespace tavrin::client
