// JSON numbers as compared by filters and sort keys: two integers compare
// exactly (9007199254740993 and 9007199254740992 differ, though their
// doubles are equal); when either side has a fraction or an exponent, both
// compare as doubles.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

namespace vantomir::filter {

struct Number {
  bool integral = false;
  __int128 integer = 0;  // integral: the exact value (-2^63 .. 2^64 - 1)
  double floating = 0.0;  // otherwise

  static Number of_integer(__int128 value) { return {true, value, 0.0}; }
  static Number of_double(double value) { return {false, 0, value}; }

  double as_double() const { return integral ? static_cast<double>(integer) : floating; }
  // The exact integer as a hashable pair (sign, magnitude bits).
  std::pair<bool, std::uint64_t> key() const {
    return {integer < 0, static_cast<std::uint64_t>(integer)};
  }
};

// -1, 0 or 1; 2 when unordered (a NaN on either side).
inline int compare_numbers(const Number& a, const Number& b) {
  if (a.integral && b.integral) return a.integer < b.integer ? -1 : (b.integer < a.integer ? 1 : 0);
  const double x = a.as_double();
  const double y = b.as_double();
  if (x < y) return -1;
  if (y < x) return 1;
  return x == y ? 0 : 2;
}

inline bool numbers_equal(const Number& a, const Number& b) { return compare_numbers(a, b) == 0; }

}  // namespace vantomir::filter
