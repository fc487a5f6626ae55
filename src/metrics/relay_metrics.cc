/*
 * Turns one relay's counters, gauges and histograms into the text a scrape gets. Expose passes a
 * single Exposition through the counter, gauge and histogram steps in turn, adds the build line
 * and returns the gathered text. Each family is declared with Family before its samples are added.
 * Values are read one by one while the text grows, so an update from another thread can show in a
 * later figure and be absent from an earlier one.
 */
#include "metrics/relay_metrics.h"

#include "metrics/exposition.h"

namespace tavrin::metrics {
namespace {

using Type = Exposition::Type;

// The enum value is the index, so the words must stand in the order of Refusal: kStoreFull is 6
// and slot 6 holds "store_full". A word too many does not compile, but one too few does, leaving
// an empty label at the end.
constexpr std::array<std::string_view, kRefusals> kRefusalLabels = {
    "too_large",      "rate_limited",      "bad_request",
    "head_too_large", "timeout",           "too_many_connections",
    "store_full",     "store_unavailable", "store_error"};
// In the order of StoreOperation; the index also picks the histogram in store_seconds.
constexpr std::array<std::string_view, kStoreOperations> kOperationLabels = {"receive", "publish",
                                                                             "take", "sweep"};
constexpr std::array<std::string_view, kRoutes> kRouteLabels = {"upload", "download", "page",
                                                                "other"};

void Count(Exposition& out, std::string_view name, std::string_view help, const Counter& c) {
  out.Family(name, Type::kCounter, help);
  out.Sample(name, {}, c.value());
}

// The test is on presence, not on the number: a known 0 is written, while an unknown figure leaves
// out its family line as well as its sample.
void Level(Exposition& out, std::string_view name, std::string_view help,
           std::optional<uint64_t> value) {
  if (!value) return;
  out.Family(name, Type::kGauge, help);
  out.Sample(name, {}, *value);
}

void ExposeCounters(Exposition& out, const RelayMetrics& m) {
  Count(out, "tavrin_uploads_total", "Uploads stored.", m.uploads);
  Count(out, "tavrin_downloads_total", "Items delivered.", m.downloads);
  constexpr std::string_view expired = "tavrin_items_expired_total";
  // Declared once for both samples; the two label values split one total, so their sum is all
  // expired items removed.
  out.Family(expired, Type::kCounter, "Expired items removed, by what found them.");
  out.Sample(expired, {{"by", "sweep"}}, m.expired_by_sweep.value());
  out.Sample(expired, {{"by", "download"}}, m.expired_at_download.value());
  Count(out, "tavrin_item_received_bytes_total", "Bytes of the items stored.", m.bytes_received);
  Count(out, "tavrin_item_sent_bytes_total", "Bytes of the items delivered.", m.bytes_sent);
  constexpr std::string_view refusals = "tavrin_refusals_total";
  out.Family(refusals, Type::kCounter, "Requests and connections refused, by reason.");
  // Reasons that never occurred are written too, with 0, so the set of series is the same in every
  // scrape.
  for (size_t i = 0; i < kRefusals; ++i) {
    out.Sample(refusals, {{"reason", kRefusalLabels[i]}}, m.refusals[i].value());
  }
}

void ExposeGauges(Exposition& out, const RelayMetrics& m, const StoreFigures& store) {
  out.Family("tavrin_open_connections", Type::kGauge, "Client connections open now.");
  out.Sample("tavrin_open_connections", {}, m.open_connections.value());
  Level(out, "tavrin_stored_items", "Items in the store.", store.items);
  Level(out, "tavrin_stored_bytes", "Bytes of the items in the store.", store.bytes);
  Level(out, "tavrin_storage_free_bytes",
        "Bytes free on the storage file system for the relay (before its reserve).",
        store.free_bytes);
  Level(out, "tavrin_storage_free_inodes", "Inodes free on the storage file system.",
        store.free_inodes);
}

void ExposeHistograms(Exposition& out, const RelayMetrics& m) {
  constexpr std::string_view store = "tavrin_store_operation_duration_seconds";
  out.Family(store, Type::kHistogram, "Time the store took per operation.");
  for (size_t i = 0; i < kStoreOperations; ++i) {
    out.HistogramSamples(store, {{"operation", kOperationLabels[i]}}, m.store_seconds[i].Read());
  }
  constexpr std::string_view request = "tavrin_request_duration_seconds";
  out.Family(request, Type::kHistogram,
             "Time from a request's head to the end of its reply, by route.");
  for (size_t i = 0; i < kRoutes; ++i) {
    out.HistogramSamples(request, {{"route", kRouteLabels[i]}}, m.request_seconds[i].Read());
  }
}

}  // namespace

// The cast has no range check, so the argument must be a declared enumerator.
std::string_view LabelOf(Refusal reason) { return kRefusalLabels[static_cast<size_t>(reason)]; }
std::string_view LabelOf(StoreOperation operation) {
  return kOperationLabels[static_cast<size_t>(operation)];
}
std::string_view LabelOf(Route route) { return kRouteLabels[static_cast<size_t>(route)]; }

std::string Expose(const RelayMetrics& metrics, const StoreFigures& store,
                   std::string_view version) {
  Exposition out;
  ExposeCounters(out, metrics);
  ExposeGauges(out, metrics, store);
  ExposeHistograms(out, metrics);
  out.Family("tavrin_build_info", Type::kGauge, "The relay's version; always 1.");
  out.Sample("tavrin_build_info", {{"version", version}}, uint64_t{1});
  return out.text();
}

}  // namespace tavrin::metrics
