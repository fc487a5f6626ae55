/*
 * Turns duration text into a signed count of nanoseconds. ParseDuration strips the sign, then
 * repeats one step until the text is used up: a whole number, an optional fraction, a unit, and
 * the product added to an unsigned total. The helpers consume what they read from the front of the
 * shared view, so the caller learns whether digits were present by comparing its size before and
 * after. The sign is applied last, because the negative range reaches one nanosecond further than
 * the positive one.
 */
#include "common/duration.h"

#include <cstdint>
#include <string>

#include "common/escaping.h"

namespace tavrin {
namespace {

constexpr uint64_t kNanosecondsLimit = uint64_t{1} << 63;  // magnitude of INT64_MIN

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returns 0 for an unknown unit, which no real unit uses, so the caller can test for it before
// dividing by the result.
uint64_t UnitNanoseconds(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\xc2\xb5s" || unit == "\xce\xbcs") return 1000;  // µ, μ
  if (unit == "ms") return 1000 * 1000;
  if (unit == "s") return 1000 * 1000 * 1000;
  if (unit == "m") return uint64_t{60} * 1000 * 1000 * 1000;
  if (unit == "h") return uint64_t{3600} * 1000 * 1000 * 1000;
  return 0;
}

// Consumes leading digits as an integer; false when it passes 2^63.
bool LeadingInt(std::string_view& s, uint64_t* value) {
  uint64_t x = 0;
  size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    // Checked before multiplying so that x * 10 + 9 still fits in 64 bits; the check after it then
    // catches the last few values above 2^63.
    if (x > kNanosecondsLimit / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kNanosecondsLimit) return false;
  }
  *value = x;
  s.remove_prefix(i);
  return true;
}

// Consumes leading digits after a decimal point. Digits beyond what 63 bits hold only stop
// adding precision; they are never an error.
void LeadingFraction(std::string_view& s, uint64_t* value, double* scale) {
  uint64_t x = 0;
  double sc = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    // Keeps walking after overflow so that the remaining digits are still removed from s and are
    // not taken for the next number.
    if (overflow) continue;
    if (x > (kNanosecondsLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kNanosecondsLimit) {
      overflow = true;
      continue;
    }
    x = y;
    // Grows with each digit kept, so value / scale is the fraction: "125" gives 125 and 1000.
    sc *= 10;
  }
  *value = x;
  *scale = sc;
  s.remove_prefix(i);
}

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const std::string_view original = text;
  auto invalid = [&] { return Status::Error("invalid duration " + Quote(original)); };
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text == "0") return std::chrono::nanoseconds(0);
  if (text.empty()) return invalid();

  uint64_t total = 0;
  while (!text.empty()) {
    if (text[0] != '.' && !IsDigit(text[0])) return invalid();
    size_t before = text.size();
    uint64_t whole = 0;
    if (!LeadingInt(text, &whole)) return invalid();
    bool has_whole = text.size() != before;

    uint64_t fraction = 0;
    double scale = 1;
    bool has_fraction = false;
    if (!text.empty() && text[0] == '.') {
      text.remove_prefix(1);
      size_t digits_before = text.size();
      LeadingFraction(text, &fraction, &scale);
      has_fraction = text.size() != digits_before;
    }
    if (!has_whole && !has_fraction) return invalid();  // ".s" or "-.h"

    size_t unit_length = 0;
    // A unit runs to the next digit or point, so "1h-1m" yields the unit "h-" and is refused.
    while (unit_length < text.size() && text[unit_length] != '.' && !IsDigit(text[unit_length])) {
      ++unit_length;
    }
    if (unit_length == 0) return Status::Error("missing unit in duration " + Quote(original));
    std::string_view unit = text.substr(0, unit_length);
    text.remove_prefix(unit_length);
    uint64_t unit_ns = UnitNanoseconds(unit);
    if (unit_ns == 0) {
      return Status::Error("unknown unit " + Quote(unit) + " in duration " + Quote(original));
    }

    // Dividing first keeps the product below from wrapping. For hours the quotient is 2562047, so
    // "2562048h" stops here.
    if (whole > kNanosecondsLimit / unit_ns) return invalid();
    uint64_t value = whole * unit_ns;
    // For "1.5h" this adds 5 * (3.6e12 / 10) = 1.8e12. The cast drops what is below one
    // nanosecond, so "0.1ns" adds 0.
    if (fraction > 0) {
      // A double is exact enough here: the fraction of even an hour is below 3.6e12 ns.
      value += static_cast<uint64_t>(static_cast<double>(fraction) *
                                     (static_cast<double>(unit_ns) / scale));
      if (value > kNanosecondsLimit) return invalid();
    }
    // total is at most 2^63 here, so the subtraction cannot wrap, whereas total + value could
    // reach 2^64 and come out as 0.
    if (value > kNanosecondsLimit - total) return invalid();
    total += value;
  }
  if (negative) {
    // -2^63 is representable; computed without overflowing int64.
    return std::chrono::nanoseconds(static_cast<int64_t>(~total + 1));
  }
  if (total > kNanosecondsLimit - 1) return invalid();
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

}  // namespace tavrin
