/*
 * Checks the exposition by comparing expected lines with the text and by running promtool over it
 * where that is installed. Exercise fills the metrics for both tests, and a third test checks that
 * the refusal labels are distinct.
 */
#include "metrics/relay_metrics.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <sstream>

#include "support/subprocess.h"

namespace tavrin::metrics {
namespace {

// promtool, from the Prometheus project, on the search path; empty where it is missing.
std::string FindPromtool() {
  // getenv gives null when PATH is unset; that is read as an empty path, so the loop finds no
  // directory.
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path == nullptr ? "" : path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = dir + "/promtool";
    // An empty entry between two colons is skipped, as it would otherwise turn into "/promtool" at
    // the root. The first match in path order wins.
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// A relay that did a little of everything.
void Exercise(RelayMetrics& m) {
  // expired_at_download is left alone on purpose of the check below that an untouched counter
  // shows as 0.
  m.uploads.Add(2);
  m.downloads.Add();
  m.expired_by_sweep.Add(3);
  m.bytes_received.Add(4096);
  m.bytes_sent.Add(1024);
  m.Refused(Refusal::kStoreFull);
  m.Refused(Refusal::kTimeout);
  // Ends at 3, which shows that the gauge goes down as well as up.
  m.open_connections.Add(5);
  m.open_connections.Subtract(2);
  m.StoreSeconds(StoreOperation::kTake).Observe(std::chrono::milliseconds(2));
  m.RequestSeconds(Route::kUpload).Observe(std::chrono::seconds(3));
}

TEST(RelayMetrics, ExposesEveryFigureUnderItsFixedLabels) {
  RelayMetrics m(true);
  Exercise(m);
  StoreFigures store;
  store.items = 7;
  store.bytes = 900;
  store.free_bytes = 1 << 20;
  std::string text = Expose(m, store, "1.2.3");
  // The line feed closes each value: without it "tavrin_uploads_total 2" would also be found in a
  // text that says 20.
  for (std::string_view line : {
           "tavrin_uploads_total 2\n",
           "tavrin_downloads_total 1\n",
           "tavrin_items_expired_total{by=\"sweep\"} 3\n",
           "tavrin_items_expired_total{by=\"download\"} 0\n",
           "tavrin_item_received_bytes_total 4096\n",
           "tavrin_item_sent_bytes_total 1024\n",
           "tavrin_refusals_total{reason=\"store_full\"} 1\n",
           "tavrin_refusals_total{reason=\"timeout\"} 1\n",
           "tavrin_refusals_total{reason=\"too_many_connections\"} 0\n",
           "tavrin_open_connections 3\n",
           "tavrin_stored_items 7\n",
           "tavrin_stored_bytes 900\n",
           "tavrin_storage_free_bytes 1048576\n",
           "tavrin_store_operation_duration_seconds_count{operation=\"take\"} 1\n",
           "tavrin_store_operation_duration_seconds_count{operation=\"sweep\"} 0\n",
           "tavrin_request_duration_seconds_sum{route=\"upload\"} 3\n",
           "tavrin_build_info{version=\"1.2.3\"} 1\n",
       }) {
    EXPECT_NE(std::string::npos, text.find(line)) << line;
  }
  // A figure the store cannot give is left out rather than shown as 0.
  EXPECT_EQ(std::string::npos, text.find("tavrin_storage_free_inodes"));
}

TEST(RelayMetrics, EveryReasonHasItsOwnLabel) {
  std::set<std::string_view> labels;
  // Two reasons with the same word would merge in the set and bring its size below kRefusals. The
  // first and last labels are then compared by name, which catches a shifted table.
  for (size_t i = 0; i < kRefusals; ++i) labels.insert(LabelOf(static_cast<Refusal>(i)));
  EXPECT_EQ(kRefusals, labels.size());
  EXPECT_EQ("too_large", LabelOf(Refusal::kTooLarge));
  EXPECT_EQ("store_error", LabelOf(Refusal::kStoreError));
}

TEST(RelayMetrics, PromtoolFindsNoFault) {
  std::string promtool = FindPromtool();
  if (promtool.empty()) {
    GTEST_SKIP() << "promtool is not installed (Debian package prometheus; scripts/install-deps "
                    "installs it): the exposition is not checked by the Prometheus project's "
                    "own linter";
  }
  RelayMetrics m(true);
  Exercise(m);
  // All four store figures are set, so the optional families reach the linter too.
  std::string text =
      Expose(m, {.items = 1, .bytes = 2, .free_bytes = 3, .free_inodes = 4}, "0.1.0");
  testing::ProcessOptions options;
  // promtool check metrics reads the text from its standard input.
  options.stdin_data = text;
  testing::ProcessExit checked =
      testing::Subprocess({promtool, "check", "metrics"}, options).Wait();
  EXPECT_EQ(0, checked.status) << checked.out << checked.err << "\n" << text;
  // Silence is required besides status 0, so a remark that leaves the status alone still fails the
  // test.
  EXPECT_EQ("", checked.out + checked.err);
}

}  // namespace
}  // namespace tavrin::metrics
