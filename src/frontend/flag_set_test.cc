/*
 * Checks parsing with a table of command lines, and the listing against one exact text. Each row
 * parses into a newly built set and then compares the outcome, both flag values and the number of
 * arguments left over. The values are compared after errors and help requests too, which pins down
 * what an interrupted parse leaves behind.
 */
#include "frontend/flag_set.h"

#include <gtest/gtest.h>

namespace tavrin::frontend {
namespace {

// One default is empty and the other is not, so a row can tell an untouched flag from one set to
// an empty value.
FlagSet SendFlags() {
  FlagSet flags("send");
  flags.Define("file", "", "File path to send");
  flags.Define("host", "http://localhost:8080", "Tavrin Server URL");
  return flags;
}

struct ParseCase {
  const char* name;
  std::vector<std::string_view> args;
  FlagSet::Outcome outcome;
  std::string file;     // value of -file afterwards
  std::string host;     // value of -host afterwards
  std::string message;  // diagnostic for kError
  // Shows how far parsing got: "-id=3" leaves 0 because it is consumed before the lookup fails,
  // while "---file" leaves 1 because bad syntax is not consumed.
  size_t rest;          // arguments left unparsed
};

TEST(FlagSet, ParsesTheFlagSyntax) {
  using O = FlagSet::Outcome;
  // Must equal the default in SendFlags, as rows that do not set -host expect it back.
  const std::string kHost = "http://localhost:8080";
  // In the "double dash consumed" row, "-file" and "a" take two arguments and "--" a third, so 2
  // of the 5 remain.
  const ParseCase cases[] = {
      {"no arguments", {}, O::kParsed, "", kHost, "", 0},
      {"separate value", {"-file", "a.txt"}, O::kParsed, "a.txt", kHost, "", 0},
      {"two dashes", {"--file", "a.txt"}, O::kParsed, "a.txt", kHost, "", 0},
      {"equals value", {"-file=a.txt"}, O::kParsed, "a.txt", kHost, "", 0},
      {"equals empty value", {"-file="}, O::kParsed, "", kHost, "", 0},
      {"value keeps later equals", {"-file=a=b"}, O::kParsed, "a=b", kHost, "", 0},
      {"value that looks like a flag", {"-file", "-host"}, O::kParsed, "-host", kHost, "", 0},
      {"last one wins", {"-file", "a", "-file", "b"}, O::kParsed, "b", kHost, "", 0},
      {"stops at bare word", {"x", "-file", "a"}, O::kParsed, "", kHost, "", 3},
      {"stops at lone dash", {"-", "-file", "a"}, O::kParsed, "", kHost, "", 3},
      {"stops at empty argument", {"", "-file", "a"}, O::kParsed, "", kHost, "", 3},
      {"double dash consumed", {"-file", "a", "--", "-host", "h"}, O::kParsed, "a", kHost, "", 2},
      {"both flags", {"-host", "https://r", "-file", "f"}, O::kParsed, "f", "https://r", "", 0},
      {"case matters",
       {"-FILE", "a"},
       O::kError,
       "",
       kHost,
       "flag provided but not defined: -FILE",
       1},
      {"undefined flag", {"-id=3"}, O::kError, "", kHost, "flag provided but not defined: -id", 0},
      {"missing value", {"-file"}, O::kError, "", kHost, "flag needs an argument: -file", 0},
      {"three dashes", {"---file"}, O::kError, "", kHost, "bad flag syntax: ---file", 1},
      {"name starts with equals", {"-=x"}, O::kError, "", kHost, "bad flag syntax: -=x", 1},
      {"two dashes then equals", {"--=x"}, O::kError, "", kHost, "bad flag syntax: --=x", 1},
      {"help", {"-h"}, O::kHelp, "", kHost, "", 0},
      {"long help", {"--help"}, O::kHelp, "", kHost, "", 0},
      {"help with value", {"-help=yes", "-file", "a"}, O::kHelp, "", kHost, "", 2},
      {"help after a flag", {"-file", "a", "-h"}, O::kHelp, "a", kHost, "", 0},
  };
  for (const auto& c : cases) {
    // Built anew for each row, since Parse does not reset values to their defaults.
    FlagSet flags = SendFlags();
    EXPECT_EQ(c.outcome, flags.Parse(c.args)) << c.name;
    EXPECT_EQ(c.file, flags.Value("file")) << c.name;
    EXPECT_EQ(c.host, flags.Value("host")) << c.name;
    // Only the error path writes a diagnostic, so the other rows leave that column empty.
    if (c.outcome == O::kError) {
      EXPECT_EQ(c.message, flags.message()) << c.name;
    }
    EXPECT_EQ(c.rest, flags.rest().size()) << c.name;
  }
}

// The flags are defined as key, id, host but expected as host, id, key, so insertion order cannot
// pass.
TEST(FlagSet, ListingIsSortedAndNamesOnlyNonEmptyDefaults) {
  FlagSet flags("get");
  flags.Define("key", "", "Decryption Key");
  flags.Define("id", "", "File ID");
  flags.Define("host", "http://localhost:8080", "Tavrin Server URL");
  EXPECT_EQ(
      "Usage of get:\n"
      "  -host string\n"
      "    \tTavrin Server URL (default \"http://localhost:8080\")\n"
      "  -id string\n"
      "    \tFile ID\n"
      "  -key string\n"
      "    \tDecryption Key\n",
      flags.Listing());
}

}  // namespace
}  // namespace tavrin::frontend
