// Levenshtein distance for any weights: the fastest kernel whose result is
// identical to the weighted dynamic program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "algorithms/common.hpp"
#include "algorithms/lcs.hpp"
#include "algorithms/levenshtein_uniform.hpp"
#include "algorithms/levenshtein_weighted.hpp"

namespace vantomir::algorithms {

// Weighted Levenshtein distance of `a` and `b`, saturated at the largest
// 64-bit value; with a bound, possibly kExceeds when the distance is larger
// than the bound (an exact distance above the bound may be returned too).
template <class T>
std::uint64_t levenshtein(std::span<const T> a, std::span<const T> b, LevenshteinWeights weights,
                          std::uint64_t bound = kUnbounded) {
  const std::uint64_t ins = weights.insertion;
  const std::uint64_t del = weights.deletion;
  const std::uint64_t sub = weights.substitution;
  if (ins == del && del == sub) {
    // Equal costs scale the unit-cost distance.
    if (ins == 0) return 0;
    const std::uint64_t unit_bound = bound == kUnbounded ? kUnbounded : bound / ins;
    const std::uint64_t unit = levenshtein_uniform(a, b, unit_bound);
    return unit == kExceeds ? kExceeds : saturating_mul(unit, ins);
  }
  if (sub >= ins && sub - ins >= del) {
    // A substitution never beats a deletion plus an insertion, so the
    // cheapest script keeps a longest common subsequence and deletes and
    // inserts the rest.
    const std::uint64_t lcs = lcs_seq_similarity(a, b);
    return saturating_add(saturating_mul(a.size() - lcs, del),
                          saturating_mul(b.size() - lcs, ins));
  }
  return levenshtein_weighted(a, b, weights);
}

}  // namespace vantomir::algorithms
