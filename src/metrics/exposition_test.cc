/*
 * Checks the exposition text against literal strings: whole output for families and plain samples,
 * selected lines for a histogram, and single numbers for FormatNumber. The histogram test goes
 * through the real Observe and Read, so it also depends on the bucket bounds.
 */
#include "metrics/exposition.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tavrin::metrics {
namespace {

TEST(Exposition, WritesFamiliesAndSamplesLineByLine) {
  Exposition out;
  out.Family("x_total", Exposition::Type::kCounter, "Things.");
  out.Sample("x_total", {}, uint64_t{3});
  // The largest uint64_t, which a detour through double or a signed type would change.
  out.Sample("x_total", {{"kind", "a"}, {"side", "b"}}, uint64_t{18446744073709551615u});
  out.Family("level", Exposition::Type::kGauge, "A level.");
  out.Sample("level", {{"v", "a\"b\\c\nd"}}, int64_t{-2});
  out.Sample("level", {}, 0.25);
  EXPECT_EQ(
      "# HELP x_total Things.\n"
      "# TYPE x_total counter\n"
      "x_total 3\n"
      "x_total{kind=\"a\",side=\"b\"} 18446744073709551615\n"
      "# HELP level A level.\n"
      "# TYPE level gauge\n"
      "level{v=\"a\\\"b\\\\c\\nd\"} -2\n"
      "level 0.25\n",
      out.text());
}

TEST(Exposition, HistogramBucketsAreCumulativeAndEndInInf) {
  Histogram histogram;
  // 0.5 ms falls in the first bucket, 3 ms and 4 ms both under 0.005, and 90 s beyond the last
  // bound. The running totals are therefore 1, 1, 3, stay at 3 up to 60, and reach 4 at "+Inf";
  // the sum is 0.0005 + 0.003 + 0.004 + 90 = 90.0075.
  histogram.Observe(std::chrono::microseconds(500));
  histogram.Observe(std::chrono::milliseconds(3));
  histogram.Observe(std::chrono::milliseconds(4));
  histogram.Observe(std::chrono::seconds(90));
  Exposition out;
  out.HistogramSamples("t_seconds", {{"op", "take"}}, histogram.Read());
  const std::string& text = out.text();
  EXPECT_NE(std::string::npos, text.find("t_seconds_bucket{op=\"take\",le=\"0.001\"} 1\n"));
  EXPECT_NE(std::string::npos, text.find("t_seconds_bucket{op=\"take\",le=\"0.0025\"} 1\n"));
  EXPECT_NE(std::string::npos, text.find("t_seconds_bucket{op=\"take\",le=\"0.005\"} 3\n"));
  EXPECT_NE(std::string::npos, text.find("t_seconds_bucket{op=\"take\",le=\"60\"} 3\n"));
  EXPECT_NE(std::string::npos, text.find("t_seconds_bucket{op=\"take\",le=\"+Inf\"} 4\n"));
  EXPECT_NE(std::string::npos, text.find("t_seconds_sum{op=\"take\"} 90.0075\n"));
  EXPECT_NE(std::string::npos, text.find("t_seconds_count{op=\"take\"} 4\n"));
  // One line per bucket plus the sum and the count; no header lines, since Family was not called.
  EXPECT_EQ(Histogram::kBuckets + 2,
            static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
}

TEST(FormatNumber, ShortestTextThatReadsBack) {
  struct Case {
    double value;
    std::string_view text;
  } cases[] = {{0, "0"},
               {1, "1"},
               {0.001, "0.001"},
               {2.5, "2.5"},
               {1e21, "1e+21"},
               {std::numeric_limits<double>::infinity(), "+Inf"},
               {-std::numeric_limits<double>::infinity(), "-Inf"},
               {std::numeric_limits<double>::quiet_NaN(), "NaN"}};
  // Comparing text lets NaN sit in the table, as it would not compare equal to itself as a number.
  for (const Case& c : cases) EXPECT_EQ(c.text, FormatNumber(c.value)) << c.text;
}

}  // namespace
}  // namespace tavrin::metrics
