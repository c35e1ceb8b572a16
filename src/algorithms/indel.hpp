// Indel distance: the number of insertions and deletions that turn one
// sequence into the other, len1 + len2 - 2 * LCS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "algorithms/common.hpp"
#include "algorithms/lcs.hpp"

namespace vantomir::algorithms {

// Sum over byte values of |count in a - count in b|: a lower bound of the
// Indel distance.  Returns false when some element is 256 or more.
template <class T>
bool byte_histogram_distance(std::span<const T> a, std::span<const T> b, std::uint64_t& out) {
  if constexpr (sizeof(T) > 1) {
    for (const T c : a) {
      if (c >= 256) return false;
    }
    for (const T c : b) {
      if (c >= 256) return false;
    }
  }
  std::int64_t counts[256];
  std::uint64_t total = 0;
  if (a.size() + b.size() <= 64) {
    // Touch only the entries in use instead of clearing the table.
    for (const T c : a) counts[c] = 0;
    for (const T c : b) counts[c] = 0;
    for (const T c : a) ++counts[c];
    for (const T c : b) --counts[c];
    for (const T c : a) total += static_cast<std::uint64_t>(std::llabs(counts[c])), counts[c] = 0;
    for (const T c : b) total += static_cast<std::uint64_t>(std::llabs(counts[c])), counts[c] = 0;
  } else {
    for (auto& count : counts) count = 0;
    for (const T c : a) ++counts[c];
    for (const T c : b) --counts[c];
    for (const auto count : counts) total += static_cast<std::uint64_t>(std::llabs(count));
  }
  out = total;
  return true;
}

// Indel distance of `a` and `b`; with a bound, kExceeds when the distance is
// larger than the bound.
template <class T>
std::uint64_t indel_distance(std::span<const T> a, std::span<const T> b,
                             std::uint64_t bound = kUnbounded) {
  if (bound != kUnbounded) {
    const std::uint64_t length_gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    if (bound < length_gap) return kExceeds;
    std::uint64_t histogram = 0;
    if (byte_histogram_distance(a, b, histogram) && bound < histogram) return kExceeds;
  }
  strip_common_affix(a, b);
  const std::uint64_t distance = a.size() + b.size() - 2 * lcs_length(a, b, bound);
  if (bound != kUnbounded && distance > bound) return kExceeds;
  return distance;
}

}  // namespace vantomir::algorithms
