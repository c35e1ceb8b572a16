// Optimal string alignment distance (restricted Damerau-Levenshtein: a swap
// of two adjacent elements counts as one edit, and no element is edited
// again after a swap), bit-parallel after Hyyrö.
//
// The unit-cost Levenshtein recurrence (see levenshtein_uniform.hpp) with
// one more source of diagonal zeros: a swap ending at pattern position i in
// this column, possible where the element was a match for the next pattern
// position in the previous column without being reached diagonally there:
//   TR = ((~D0_prev & PM) << 1) & PM_prev
//   D0 = (((PM & VP) + VP) ^ VP) | PM | VN | TR
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "algorithms/common.hpp"
#include "algorithms/levenshtein_uniform.hpp"
#include "algorithms/pattern_mask.hpp"
#include "parallel/interrupt.hpp"

namespace vantomir::algorithms {

namespace osa_detail {

template <class Masks, class T>
std::uint64_t scan64(const Masks& masks, std::size_t m, std::span<const T> text,
                     std::uint64_t bound) {
  std::uint64_t vp = ~std::uint64_t{0};
  std::uint64_t vn = 0;
  // All ones before the first column, so that no swap ends in it.
  std::uint64_t d0 = ~std::uint64_t{0};
  std::uint64_t pm_prev = 0;
  std::uint64_t score = m;
  const std::uint64_t last = std::uint64_t{1} << (m - 1);
  const std::size_t n = text.size();
  for (std::size_t j = 0; j < n; ++j) {
    const std::uint64_t pm = masks.get(text[j]);
    const std::uint64_t tr = ((~d0 & pm) << 1) & pm_prev;
    d0 = (((pm & vp) + vp) ^ vp) | pm | vn | tr;
    std::uint64_t hp = vn | ~(d0 | vp);
    std::uint64_t hn = d0 & vp;
    score += (hp & last) != 0;
    score -= (hn & last) != 0;
    hp = (hp << 1) | 1;
    hn <<= 1;
    vp = hn | ~(d0 | hp);
    vn = hp & d0;
    pm_prev = pm;
    if (bound != kUnbounded && levenshtein_detail::beyond_reach(score, n - 1 - j, bound)) {
      return kExceeds;
    }
  }
  return score;
}

// Blockwise as one long integer; the swap term's shift carries across
// blocks like the others.
template <class T>
std::uint64_t scan_multi(const PatternMaskMulti<T>& masks, std::size_t m,
                         std::span<const T> text, std::uint64_t bound) {
  const std::size_t words = masks.words();
  std::vector<std::uint64_t> vp(words, ~std::uint64_t{0});
  std::vector<std::uint64_t> vn(words, 0);
  std::vector<std::uint64_t> d0(words, ~std::uint64_t{0});
  std::uint64_t score = m;
  const std::size_t last_word = words - 1;
  const std::uint64_t last = std::uint64_t{1} << ((m - 1) % 64);
  const std::size_t n = text.size();
  // Any valid mask will do before the first column: ~d0 is zero there.
  const std::uint64_t* pm_prev = n > 0 ? masks.get(text[0]) : nullptr;
  for (std::size_t j = 0; j < n; ++j) {
    const std::uint64_t* pm = masks.get(text[j]);
    std::uint64_t add_carry = 0;
    std::uint64_t tr_carry = 0;
    std::uint64_t hp_carry = 1;
    std::uint64_t hn_carry = 0;
    for (std::size_t w = 0; w < words; ++w) {
      const std::uint64_t swap_source = ~d0[w] & pm[w];
      const std::uint64_t tr = ((swap_source << 1) | tr_carry) & pm_prev[w];
      tr_carry = swap_source >> 63;
      const std::uint64_t partial = (pm[w] & vp[w]) + add_carry;
      const std::uint64_t sum = partial + vp[w];
      add_carry = static_cast<std::uint64_t>(partial < add_carry) |
                  static_cast<std::uint64_t>(sum < partial);
      const std::uint64_t d = (sum ^ vp[w]) | pm[w] | vn[w] | tr;
      std::uint64_t hp = vn[w] | ~(d | vp[w]);
      std::uint64_t hn = d & vp[w];
      if (w == last_word) {
        score += (hp & last) != 0;
        score -= (hn & last) != 0;
      }
      const std::uint64_t hp_out = hp >> 63;
      const std::uint64_t hn_out = hn >> 63;
      hp = (hp << 1) | hp_carry;
      hn = (hn << 1) | hn_carry;
      hp_carry = hp_out;
      hn_carry = hn_out;
      vp[w] = hn | ~(d | hp);
      vn[w] = hp & d;
      d0[w] = d;
    }
    pm_prev = pm;
    if ((j & 63) == 63 && parallel::stop_requested(64 * words)) return kExceeds;
    if (bound != kUnbounded && levenshtein_detail::beyond_reach(score, n - 1 - j, bound)) {
      return kExceeds;
    }
  }
  return score;
}

}  // namespace osa_detail

// OSA distance of `a` and `b`; with a bound, kExceeds when the distance is
// larger than the bound.
template <class T>
std::uint64_t osa_distance(std::span<const T> a, std::span<const T> b,
                           std::uint64_t bound = kUnbounded) {
  // As for Levenshtein, a common prefix or suffix is best matched to itself;
  // a swap across its edge would need the first elements past the edge to
  // be equal, and they are not.
  if (const auto settled = settle_unit_edit(a, b, bound)) return *settled;
  if (a.size() <= 64) {
    PatternMask64<T> masks;
    masks.build(a, b);
    return osa_detail::scan64(masks, a.size(), b, bound);
  }
  const PatternMaskMulti<T> masks(a);
  return osa_detail::scan_multi(masks, a.size(), b, bound);
}

}  // namespace vantomir::algorithms
