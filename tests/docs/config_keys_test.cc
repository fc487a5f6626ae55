// The documentation's configuration tables against the relay's key table: every key, in
// the table's order, with its kind, default and description.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/config.h"

namespace tavrin::server {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTableHead = "| Key | Kind | Default | Meaning |";

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The markdown file that holds the configuration table: the README, or a page of docs/.
fs::path MarkdownWithTable() {
  const fs::path root(TAVRIN_SOURCE_DIR);
  std::vector<fs::path> candidates = {root / "README.md"};
  for (const auto& entry : fs::recursive_directory_iterator(root / "docs")) {
    if (entry.path().extension() == ".md") candidates.push_back(entry.path());
  }
  for (const fs::path& path : candidates) {
    if (ReadText(path).find(kTableHead) != std::string::npos) return path;
  }
  return {};
}

// The table row a key should have.
std::string ExpectedRow(const ConfigKey& key) {
  std::string shown = DefaultShown(key);
  if (shown != "(none)") shown = "`" + shown + "`";
  return "| `" + std::string(key.name) + "` | " + std::string(JsonKind(key)) + " | " + shown +
         " | " + std::string(key.description) + " |";
}

TEST(ConfigDocsTest, MarkdownTableListsEveryKeyAsTheRelayReadsIt) {
  const fs::path markdown = MarkdownWithTable();
  ASSERT_FALSE(markdown.empty()) << "no markdown file holds " << kTableHead;
  std::vector<std::string> lines = Lines(ReadText(markdown));
  size_t at = 0;
  while (at < lines.size() && lines[at] != kTableHead) ++at;
  at += 2;  // the head and its separator line
  std::vector<std::string> rows;
  for (; at < lines.size() && lines[at].starts_with("|"); ++at) rows.push_back(lines[at]);
  std::vector<std::string> expected;
  for (const ConfigKey& key : ConfigKeys()) expected.push_back(ExpectedRow(key));
  EXPECT_EQ(expected, rows) << "in " << markdown;
}

// One entry of the man page's CONFIGURATION section: the keys it names (.TP, then .TQ for
// keys described together) and its text, with \(dq read as a quote.
struct ManEntry {
  std::vector<std::string> keys;
  std::string text;
};

std::vector<ManEntry> ManPageEntries() {
  std::vector<std::string> lines = Lines(ReadText(fs::path(TAVRIN_SOURCE_DIR) / "docs/tavrin.1"));
  std::vector<ManEntry> entries;
  bool in_section = false;
  bool key_next = false;
  for (std::string line : lines) {
    if (line.starts_with(".SH")) in_section = line == ".SH CONFIGURATION";
    if (!in_section) continue;
    if (line == ".PP") key_next = false;
    if (line == ".TP") entries.emplace_back();
    if (line == ".TP" || line == ".TQ") {
      key_next = true;
      continue;
    }
    if (entries.empty()) continue;
    if (key_next && line.starts_with(".B ")) {
      entries.back().keys.push_back(line.substr(3));
      key_next = false;
      continue;
    }
    key_next = false;
    for (size_t quote; (quote = line.find("\\(dq")) != std::string::npos;) {
      line.replace(quote, 4, "\"");
    }
    entries.back().text += line + "\n";
  }
  return entries;
}

TEST(ConfigDocsTest, ManPageDescribesEveryKeyWithItsDefault) {
  std::vector<std::string> named;
  for (const ManEntry& entry : ManPageEntries()) {
    size_t defaults = entry.text.rfind("Default");
    ASSERT_NE(std::string::npos, defaults) << "no default given for " << entry.keys.front();
    for (const std::string& name : entry.keys) {
      named.push_back(name);
      for (const ConfigKey& key : ConfigKeys()) {
        if (key.name != name) continue;
        std::string shown = DefaultShown(key) == "(none)" ? "none" : DefaultShown(key);
        EXPECT_NE(std::string::npos, entry.text.find(shown, defaults))
            << name << ": default " << shown << " not in\n"
            << entry.text.substr(defaults);
      }
    }
  }
  std::vector<std::string> expected;
  for (const ConfigKey& key : ConfigKeys()) expected.emplace_back(key.name);
  EXPECT_EQ(expected, named);
}

}  // namespace
}  // namespace tavrin::server
