// The normalised Indel similarity behind every fuzzy ratio.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "algorithms/indel.hpp"
#include "fuzz/score.hpp"
#include "fuzz/text.hpp"
#include "types/seq.hpp"

namespace vantomir::fuzz {

// 1 - distance / (len(a) + len(b)), 1.0 for two empty sequences.  With a
// cutoff (0 .. 100 scale) a pair whose score falls below it gives 0.0, found
// by the kernel's bound without the full computation.
template <class T>
double indel_normalized_sim(std::span<const T> a, std::span<const T> b,
                            std::optional<double> cutoff) {
  const std::uint64_t total = a.size() + b.size();
  if (total == 0) return 1.0;
  const std::uint64_t bound = cutoff ? max_distance_for(*cutoff, total) : kUnbounded;
  const std::uint64_t distance = algorithms::indel_distance(a, b, bound);
  if (bound != kUnbounded && distance > bound) return 0.0;
  return 1.0 - static_cast<double>(distance) / static_cast<double>(total);
}

inline double indel_normalized_sim(const types::Seq& a, const types::Seq& b,
                                   std::optional<double> cutoff) {
  return types::with_common_width(
      a, b, [&](auto x, auto y) { return indel_normalized_sim(x, y, cutoff); });
}

// The same on the 0 .. 100 scale for two texts.
inline double indel_score_100(std::string_view a, std::string_view b,
                              std::optional<double> cutoff = std::nullopt) {
  return with_text_elements(
      a, b, [&](auto x, auto y) { return 100.0 * indel_normalized_sim(x, y, cutoff); });
}

}  // namespace vantomir::fuzz
