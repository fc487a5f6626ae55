// The built binary's command line: usage, required flags and flag errors reach the right
// stream with the right exit status.
#include <gtest/gtest.h>

#include "support/subprocess.h"

namespace tavrin::testing {
namespace {

TEST(Usage, UsageAndFlagErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_prefix;
    std::string err_prefix;
  } cases[] = {
      {{}, 1, "Tavrin - Zero Knowledge Dead Drop\nUsage:\n", ""},
      {{"send"}, 1, "Error: -file is required\n", ""},
      {{"get", "-id", "x"}, 1, "Error: -id and -key are required\n", ""},
      {{"get", "-id", "x", "-key"}, 2, "", "flag needs an argument: -key\nUsage of get:\n"},
      {{"server", "-h"}, 0, "", "Usage of server:\n  -config string\n"},
  };
  for (const auto& c : cases) {
    ProcessExit result = RunTavrin(c.args);
    std::string label = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(c.status, result.status) << label;
    EXPECT_EQ(c.out_prefix, result.out.substr(0, c.out_prefix.size())) << label;
    EXPECT_EQ(c.err_prefix, result.err.substr(0, c.err_prefix.size())) << label;
    if (c.out_prefix.empty()) {
      EXPECT_EQ("", result.out) << label;
    }
  }
}

}  // namespace
}  // namespace tavrin::testing
