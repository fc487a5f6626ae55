/*
 * Looks up embedded page files and writes the relay's limits into the page's HTML. Both work on
 * views of the text and leave the embedded files unchanged.
 */
#include "server/web_page.h"

#include <algorithm>

namespace tavrin::server {
namespace {

// The tag as web/index.html writes it, empty; the page reads an empty one as "unknown".
constexpr std::string_view kLimitsOpen = "<meta name=\"tavrin-limits\" content=\"";
constexpr std::string_view kLimitsClose = "\">";

}  // namespace

// Matches the path exactly, case included; the pointer refers to the entry in PageFiles itself,
// not to a copy.
const PageFile* FindPageFile(std::string_view path) {
  std::span<const PageFile> files = PageFiles();
  auto found = std::find_if(files.begin(), files.end(),
                            [path](const PageFile& file) { return file.path == path; });
  return found == files.end() ? nullptr : &*found;
}

std::string WithLimits(std::string_view html, const PageLimits& limits) {
  const std::string empty_tag = std::string(kLimitsOpen).append(kLimitsClose);
  // Searching for the whole empty tag leaves one that already has content alone.
  const size_t at = html.find(empty_tag);
  if (at == std::string_view::npos) return std::string(html);
  // The cut falls between the two quotes of content="", and the second substr resumes at the
  // closing quote, so the rest of the page follows unchanged.
  return std::string(html.substr(0, at + kLimitsOpen.size()))
      .append("max_upload=")
      .append(std::to_string(limits.max_upload))
      .append(" retention=")
      .append(std::to_string(limits.retention.count()))
      .append(html.substr(at + kLimitsOpen.size()));
}

}  // namespace tavrin::server
