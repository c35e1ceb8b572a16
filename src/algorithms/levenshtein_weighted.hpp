// Levenshtein distance with arbitrary operation costs: the dynamic program
// over one row of cells.
//
// Cells saturate at the largest 64-bit value instead of wrapping around.  A
// border cell such as i * deletion can overflow even when the distance
// itself is small (huge deletion cost, cheap substitution), and saturation
// keeps every minimum exact as long as the final distance fits; callers that
// cannot accept a saturated result check the metric's maximum first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "algorithms/common.hpp"

namespace vantomir::algorithms {

// Costs of the three operations; an insertion adds an element of the second
// sequence, a deletion removes one of the first.
struct LevenshteinWeights {
  std::uint64_t insertion = 1;
  std::uint64_t deletion = 1;
  std::uint64_t substitution = 1;
};

// Weighted Levenshtein distance, saturated at the largest 64-bit value.
template <class T>
std::uint64_t levenshtein_weighted(std::span<const T> a, std::span<const T> b,
                                   LevenshteinWeights weights) {
  // With non-negative costs, matching a common prefix or suffix element to
  // itself is never worse than any other way of treating it.
  strip_common_affix(a, b);
  // Exchanging the roles of the sequences exchanges insertions and
  // deletions; the row then runs along the shorter one.
  if (b.size() > a.size()) {
    std::swap(a, b);
    std::swap(weights.insertion, weights.deletion);
  }
  if (a.empty()) return saturating_mul(b.size(), weights.insertion);
  if (b.empty()) return saturating_mul(a.size(), weights.deletion);

  std::vector<std::uint64_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = saturating_mul(j, weights.insertion);
  for (const T x : a) {
    std::uint64_t diagonal = row[0];
    row[0] = saturating_add(row[0], weights.deletion);
    for (std::size_t j = 0; j < b.size(); ++j) {
      const std::uint64_t above = row[j + 1];
      const std::uint64_t substitute =
          x == b[j] ? diagonal : saturating_add(diagonal, weights.substitution);
      row[j + 1] = std::min({saturating_add(above, weights.deletion),
                             saturating_add(row[j], weights.insertion), substitute});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace vantomir::algorithms
