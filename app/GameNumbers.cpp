#include "app/GameNumbers.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace shell {

namespace {

constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();

// C's white space, which is what the phone's string class skips; the
// process locale plays no part.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

size_t skipSpace(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  return i;
}

int32_t clampToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(kInt32Max)) return kInt32Max;
  if (value <= static_cast<double>(kInt32Min)) return kInt32Min;
  return static_cast<int32_t>(value);  // toward zero
}

// The C locale, made once: strtod_l reads a point as the decimal separator
// whatever setlocale() says.
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

int32_t GameNumbers::int32Prefix(std::string_view text) {
  size_t i = skipSpace(text);
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Past 2^31 the value is clamped anyway; stop growing there.
  constexpr int64_t kLimit = static_cast<int64_t>(kInt32Max) + 1;
  int64_t magnitude = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    if (magnitude < kLimit) magnitude = magnitude * 10 + (text[i] - '0');
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > kInt32Max) return kInt32Max;
  if (value < kInt32Min) return kInt32Min;
  return static_cast<int32_t>(value);
}

double GameNumbers::doublePrefix(std::string_view text) {
  size_t i = skipSpace(text);
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // A number starts with a digit or with a point and a digit; this keeps
  // "inf", "nan" and other words of from_chars' grammar out.
  const bool starts =
      i < text.size() &&
      (isDigit(text[i]) || (text[i] == '.' && i + 1 < text.size() && isDigit(text[i + 1])));
  if (!starts) return 0.0;
  const char* first = text.data() + i;
  const char* last = text.data() + text.size();
  double value = 0.0;
  // The general format has no hexadecimal form: "0x1A" reads as 0.
  const std::from_chars_result read = std::from_chars(first, last, value);
  if (read.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone; strtod gives the infinity, the
    // subnormal or 0 for the span from_chars matched.
    const std::string span(first, read.ptr);
    value = strtod_l(span.c_str(), nullptr, cLocale());
  } else if (read.ec != std::errc()) {
    return 0.0;
  }
  return negative ? -value : value;
}

int32_t GameNumbers::int32Of(const platform::Json* value) {
  if (!value) return 0;
  if (value->is_number_integer()) {
    if (value->is_number_unsigned()) {
      const uint64_t v = value->get<uint64_t>();
      return v > static_cast<uint64_t>(kInt32Max) ? kInt32Max : static_cast<int32_t>(v);
    }
    const int64_t v = value->get<int64_t>();
    if (v > kInt32Max) return kInt32Max;
    if (v < kInt32Min) return kInt32Min;
    return static_cast<int32_t>(v);
  }
  if (value->is_number_float()) return clampToInt32(value->get<double>());
  if (value->is_string()) return int32Prefix(value->get_ref<const std::string&>());
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  return 0;
}

}  // namespace shell
