// Small pieces shared by the sequence kernels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <utility>

namespace vantomir::algorithms {

// The answer of a bounded kernel whose exact result is above its bound.
inline constexpr std::uint64_t kExceeds = std::numeric_limits<std::uint64_t>::max();
// A bound that never fires.
inline constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();

// The common prefix and suffix are compared eight bytes at a time (the
// module targets little-endian x86-64: the lowest differing element is the
// lowest differing byte).
template <class T>
std::size_t common_prefix_length(std::span<const T> a, std::span<const T> b) {
  const std::size_t limit = a.size() < b.size() ? a.size() : b.size();
  std::size_t i = 0;
  constexpr std::size_t kPerWord = 8 / sizeof(T);
  if constexpr (kPerWord > 1) {
    for (; i + kPerWord <= limit; i += kPerWord) {
      std::uint64_t x, y;
      std::memcpy(&x, a.data() + i, 8);
      std::memcpy(&y, b.data() + i, 8);
      if (x != y) return i + static_cast<std::size_t>(__builtin_ctzll(x ^ y)) / (8 * sizeof(T));
    }
  }
  while (i < limit && a[i] == b[i]) ++i;
  return i;
}

template <class T>
std::size_t common_suffix_length(std::span<const T> a, std::span<const T> b) {
  const std::size_t limit = a.size() < b.size() ? a.size() : b.size();
  const T* end_a = a.data() + a.size();
  const T* end_b = b.data() + b.size();
  std::size_t i = 0;
  constexpr std::size_t kPerWord = 8 / sizeof(T);
  if constexpr (kPerWord > 1) {
    for (; i + kPerWord <= limit; i += kPerWord) {
      std::uint64_t x, y;
      std::memcpy(&x, end_a - i - kPerWord, 8);
      std::memcpy(&y, end_b - i - kPerWord, 8);
      if (x != y) return i + static_cast<std::size_t>(__builtin_clzll(x ^ y)) / (8 * sizeof(T));
    }
  }
  while (i < limit && *(end_a - 1 - i) == *(end_b - 1 - i)) ++i;
  return i;
}

// Removes the common prefix and then the common suffix of what remains;
// returns how many elements each side lost.
struct Affix {
  std::size_t prefix = 0;
  std::size_t suffix = 0;
};

template <class T>
Affix strip_common_affix(std::span<const T>& a, std::span<const T>& b) {
  Affix affix;
  affix.prefix = common_prefix_length(a, b);
  a = a.subspan(affix.prefix);
  b = b.subspan(affix.prefix);
  affix.suffix = common_suffix_length(a, b);
  a = a.first(a.size() - affix.suffix);
  b = b.first(b.size() - affix.suffix);
  return affix;
}

// The opening shared by the unit-cost edit distances (Levenshtein, OSA):
// a length gap past the bound, then the common prefix and suffix stripped
// (best matched to themselves), an empty side, a zero bound.  Returns the
// answer when one of those settles it; otherwise `a` is left as the shorter
// of the two middles, the pattern that needs the fewest words.
template <class T>
std::optional<std::uint64_t> settle_unit_edit(std::span<const T>& a, std::span<const T>& b,
                                              std::uint64_t bound) {
  const std::uint64_t length_gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  if (bound < length_gap) return kExceeds;
  strip_common_affix(a, b);
  if (a.empty() || b.empty()) return a.size() + b.size();
  // Every remaining pair costs at least one edit: both sides are non-empty
  // and differ in their first element.
  if (bound == 0) return kExceeds;
  if (b.size() < a.size()) std::swap(a, b);
  return std::nullopt;
}

// True when every value fits the dense 256-entry mask tables.
template <class T>
bool all_small(std::span<const T> values) {
  if constexpr (sizeof(T) == 1) {
    return true;
  } else {
    for (const T v : values) {
      if (v >= 256) return false;
    }
    return true;
  }
}

// Sums and products that stop at the largest 64-bit value instead of
// wrapping around.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max()
                                                : product;
}

// The module is built for every x86-64 CPU, where the popcnt instruction is
// not guaranteed and the builtin becomes a library call; the bit-slicing
// count below stays inline and costs a few cycles.
inline int popcount64(std::uint64_t x) {
#if defined(__POPCNT__)
  return __builtin_popcountll(x);
#else
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
#endif
}

// Mask of the low `n` bits, n in 1 .. 64.
// Whether `value` indexes a 256-entry table directly (wider values go to a
// side map).
template <class T>
constexpr bool fits_byte_table(T value) {
  if constexpr (sizeof(T) == 1) {
    return true;
  } else {
    return value < 256;
  }
}

inline std::uint64_t low_bits(std::size_t n) {
  return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

}  // namespace vantomir::algorithms
