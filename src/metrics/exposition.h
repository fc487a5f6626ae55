// The Prometheus text exposition format (version 0.0.4), written family by family: a
// "# HELP" and a "# TYPE" line, then the family's samples.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "metrics/instruments.h"

namespace tavrin::metrics {

// The Content-Type of a scrape's reply.
inline constexpr std::string_view kExpositionType = "text/plain; version=0.0.4; charset=utf-8";

// A label's name and value. Values are escaped as the format asks (backslash, double
// quote, line feed), though the relay's are a small fixed set of plain words.
using Label = std::pair<std::string_view, std::string_view>;
using Labels = std::initializer_list<Label>;

class Exposition {
 public:
  enum class Type { kCounter, kGauge, kHistogram };

  // Begins the family called name; help is one line of plain text.
  void Family(std::string_view name, Type type, std::string_view help);
  // One sample of the current family: name is the family's, with a suffix where the
  // format asks for one ("_bucket", "_sum", "_count").
  void Sample(std::string_view name, Labels labels, uint64_t value);
  void Sample(std::string_view name, Labels labels, int64_t value);
  void Sample(std::string_view name, Labels labels, double value);
  // The samples of one histogram series: its cumulative buckets, sum (in seconds) and count.
  void HistogramSamples(std::string_view name, Labels labels, const Histogram::Snapshot& figures);

  const std::string& text() const { return out_; }

 private:
  void SampleStart(std::string_view name, Labels labels, std::string_view suffix = {},
                   std::string_view bound = {});

  std::string out_;
};

// A number as the format writes it: the shortest text that reads back as the same double.
std::string FormatNumber(double value);

}  // namespace tavrin::metrics
