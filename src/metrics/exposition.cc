/*
 * Appends metrics text to one growing string. Family writes the two header lines, and the Sample
 * overloads and HistogramSamples add lines below them, each begun by SampleStart with name and
 * labels and finished with a value and line feed. Nothing checks the order, so the caller must
 * begin a family before adding its samples.
 */
#include "metrics/exposition.h"

#include <charconv>
#include <cmath>

namespace tavrin::metrics {
namespace {

std::string_view TypeName(Exposition::Type type) {
  switch (type) {
    case Exposition::Type::kCounter:
      return "counter";
    case Exposition::Type::kGauge:
      return "gauge";
    case Exposition::Type::kHistogram:
      return "histogram";
  }
  // Reached only by a value outside the enumerators; without a default case, compilers can warn
  // when a new type is not handled above.
  return "untyped";
}

void AppendLabelValue(std::string& out, std::string_view value) {
  for (char c : value) {
    if (c == '\\' || c == '"') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out.append("\\n");
    } else {
      out.push_back(c);
    }
  }
}

template <typename Number>
void AppendInteger(std::string& out, Number value) {
  // Room for the longest 64-bit values: 20 digits unsigned, or a sign and 19 digits.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace

std::string FormatNumber(double value) {
  // NaN and infinities are handled first because to_chars would spell them "nan" and "inf".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char digits[32];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

void Exposition::Family(std::string_view name, Type type, std::string_view help) {
  out_.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out_.append("# TYPE ").append(name).append(" ").append(TypeName(type)).append("\n");
}

// An empty bound means no "le" label. With the label op="take", suffix "_bucket" and bound "0.005"
// it writes name_bucket{op="take",le="0.005"} and a space, ready for the value.
void Exposition::SampleStart(std::string_view name, Labels labels, std::string_view suffix,
                             std::string_view bound) {
  out_.append(name).append(suffix);
  if (labels.size() == 0 && bound.empty()) {
    out_.push_back(' ');
    return;
  }
  // The separator opens the brace once and then turns into a comma, so "le" is joined correctly
  // whether or not labels came before it.
  char separator = '{';
  for (const Label& label : labels) {
    out_.push_back(separator);
    out_.append(label.first).append("=\"");
    AppendLabelValue(out_, label.second);
    out_.push_back('"');
    separator = ',';
  }
  if (!bound.empty()) {
    out_.push_back(separator);
    out_.append("le=\"").append(bound).append("\"");
  }
  out_.append("} ");
}

void Exposition::Sample(std::string_view name, Labels labels, uint64_t value) {
  SampleStart(name, labels);
  AppendInteger(out_, value);
  out_.push_back('\n');
}

void Exposition::Sample(std::string_view name, Labels labels, int64_t value) {
  SampleStart(name, labels);
  AppendInteger(out_, value);
  out_.push_back('\n');
}

void Exposition::Sample(std::string_view name, Labels labels, double value) {
  SampleStart(name, labels);
  out_.append(FormatNumber(value)).push_back('\n');
}

void Exposition::HistogramSamples(std::string_view name, Labels labels,
                                  const Histogram::Snapshot& figures) {
  uint64_t cumulative = 0;
  for (size_t i = 0; i < Histogram::kBuckets; ++i) {
    cumulative += figures.counts[i];
    // The last bucket has no entry in kSecondsBuckets, so this test also keeps the index below
    // within the array.
    const bool last = i == kSecondsBuckets.size();
    SampleStart(name, labels, "_bucket", last ? "+Inf" : FormatNumber(kSecondsBuckets[i]));
    AppendInteger(out_, cumulative);
    out_.push_back('\n');
  }
  SampleStart(name, labels, "_sum");
  out_.append(FormatNumber(static_cast<double>(figures.sum_nanoseconds) / 1e9)).push_back('\n');
  SampleStart(name, labels, "_count");
  // The count is the bucket total, so it equals the "+Inf" bucket even if observations arrived
  // while the snapshot was taken.
  AppendInteger(out_, cumulative);
  out_.push_back('\n');
}

}  // namespace tavrin::metrics
