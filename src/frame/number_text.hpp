// Decimal text of numbers for the reprs of the record classes.
#pragma once

#include <charconv>
#include <cmath>
#include <string>

namespace vantomir::frame {

// The shortest decimal that reads back as the same double, never in exponent
// notation and without a fraction when the value is whole (100.0 is "100",
// 1e-7 is "0.0000001"); "NaN", "inf" and "-inf" for the special values.
inline std::string shortest_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The longest fixed form, of the smallest subnormal, has 327 characters.
  char text[400];
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return std::string(text, written.ptr);
}

}  // namespace vantomir::frame
