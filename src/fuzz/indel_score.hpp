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

// 1 - distance / total, 1.0 when total is 0, with distance(bound) the
// Indel distance of a pair of `total` elements together (any value above
// `bound` when it exceeds it).  With a cutoff (0 .. 100 scale) a pair whose
// score falls below it gives 0.0, found by the bound without the full
// computation.
template <class Distance>
double normalized_sim_from(std::uint64_t total, std::optional<double> cutoff,
                           Distance&& distance_within) {
  if (total == 0) return 1.0;
  const std::uint64_t bound = cutoff ? max_distance_for(*cutoff, total) : kUnbounded;
  const std::uint64_t distance = distance_within(bound);
  if (bound != kUnbounded && distance > bound) return 0.0;
  return 1.0 - static_cast<double>(distance) / static_cast<double>(total);
}

// 1 - distance / (len(a) + len(b)), 1.0 for two empty sequences, as above.
template <class T>
double indel_normalized_sim(std::span<const T> a, std::span<const T> b,
                            std::optional<double> cutoff) {
  return normalized_sim_from(a.size() + b.size(), cutoff, [&](std::uint64_t bound) {
    return algorithms::indel_distance(a, b, bound);
  });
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
