// What a relay counts about its own work, and how a scrape shows it. Nothing here is
// taken from a request: every label value is one of the fixed words below, so no item
// ID, client address or key can reach the figures.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "metrics/instruments.h"

namespace tavrin::metrics {

// Why a request was refused, one per kind of refusal reply.
enum class Refusal {
  kTooLarge,            // 413: the body is over the upload limit
  kRateLimited,         // 429: the client asks too often
  kBadRequest,          // 400 (and a forbidden request, 403)
  kHeadTooLarge,        // 414 and 431: the target or the head is over its limit
  kTimeout,             // a time limit of the connection cut it off
  kTooManyConnections,  // 503 at accept: the connection cap is reached
  kStoreFull,           // 507: a space limit of the store
  kStoreUnavailable,    // 503: the store does not answer
  kStoreError,          // 500: the store failed the upload or the download
};
inline constexpr size_t kRefusals = 9;

enum class StoreOperation { kReceive, kPublish, kTake, kSweep };
inline constexpr size_t kStoreOperations = 4;

// The routes a request's duration is filed under.
enum class Route {
  kUpload,
  kDownload,
  kPage,   // the browser page and its assets
  kOther,  // redirects, 404s and requests refused before a route was known
};
inline constexpr size_t kRoutes = 4;

// The label value of each.
std::string_view LabelOf(Refusal reason);
std::string_view LabelOf(StoreOperation operation);
std::string_view LabelOf(Route route);

// Every figure of one relay. Safe to update from any thread.
struct RelayMetrics {
  // timing: whether durations are measured at all (the figures are served); without it a
  // Stopwatch never reads the clock.
  explicit RelayMetrics(bool timing = false) : timing(timing) {}
  RelayMetrics(const RelayMetrics&) = delete;
  RelayMetrics& operator=(const RelayMetrics&) = delete;

  void Refused(Refusal reason) { refusals[static_cast<size_t>(reason)].Add(); }
  Stopwatch Time() const { return Stopwatch(timing); }
  Histogram& StoreSeconds(StoreOperation op) { return store_seconds[static_cast<size_t>(op)]; }
  Histogram& RequestSeconds(Route route) { return request_seconds[static_cast<size_t>(route)]; }

  const bool timing;
  Counter uploads;              // items stored
  Counter downloads;            // items delivered
  Counter expired_by_sweep;     // items the sweep removed
  Counter expired_at_download;  // expired items a download found and removed
  Counter bytes_received;       // of stored items
  Counter bytes_sent;           // of delivered items
  std::array<Counter, kRefusals> refusals;
  Gauge open_connections;
  std::array<Histogram, kStoreOperations> store_seconds;
  std::array<Histogram, kRoutes> request_seconds;
};

// What a scrape asks the store and its file system, each left out where unknown.
struct StoreFigures {
  std::optional<uint64_t> items;
  std::optional<uint64_t> bytes;
  std::optional<uint64_t> free_bytes;   // on the storage file system, for the relay
  std::optional<uint64_t> free_inodes;  // likewise
};

// The exposition of every figure, with version as the build's.
std::string Expose(const RelayMetrics& metrics, const StoreFigures& store,
                   std::string_view version);

}  // namespace tavrin::metrics
