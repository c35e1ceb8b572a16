// Unit-cost Levenshtein distance, bit-parallel (Myers' algorithm in Hyyrö's
// formulation): one pass over the text, a word of pattern positions per step.
//
// VP and VN hold the vertical deltas (+1 / -1) between consecutive rows of
// the current column; per text element with mask PM:
//   X  = PM | VN
//   D0 = (((X & VP) + VP) ^ VP) | X
//   HP = VN | ~(D0 | VP),  HN = D0 & VP
//   HP = (HP << 1) | 1,    HN = HN << 1
//   VP = HN | ~(D0 | HP),  VN = HP & D0
// and the distance is tracked in the last row through the horizontal deltas.
// Bits above the pattern length only ever influence higher bits (additions
// carry upward, shifts go left), so they are never masked.
#pragma once

#include <x86intrin.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "algorithms/common.hpp"
#include "algorithms/pattern_mask.hpp"
#include "parallel/interrupt.hpp"

namespace vantomir::algorithms {

namespace levenshtein_detail {

// The last-row cell changes by at most one per column, so once it is more
// than `bound` above what the remaining columns can take away, the distance
// is known to exceed the bound.
inline bool beyond_reach(std::uint64_t score, std::size_t remaining, std::uint64_t bound) {
  return score > remaining && score - remaining > bound;
}

template <class Masks, class T>
std::uint64_t scan64(const Masks& masks, std::size_t m, std::span<const T> text,
                     std::uint64_t bound) {
  std::uint64_t vp = ~std::uint64_t{0};
  std::uint64_t vn = 0;
  std::uint64_t score = m;
  const std::uint64_t last = std::uint64_t{1} << (m - 1);
  const std::size_t n = text.size();
  for (std::size_t j = 0; j < n; ++j) {
    const std::uint64_t x = masks.get(text[j]) | vn;
    const std::uint64_t d0 = (((x & vp) + vp) ^ vp) | x;
    std::uint64_t hp = vn | ~(d0 | vp);
    std::uint64_t hn = d0 & vp;
    score += (hp & last) != 0;
    score -= (hn & last) != 0;
    hp = (hp << 1) | 1;
    hn <<= 1;
    vp = hn | ~(d0 | hp);
    vn = hp & d0;
    if (bound != kUnbounded && beyond_reach(score, n - 1 - j, bound)) return kExceeds;
  }
  return score;
}

// The same recurrence over ceil(m / 64) blocks, as one long integer: the
// addition carries from each block into the next, and the shifts move the
// top bit of each block into bit 0 of the next (block 0 takes the 1 of the
// first row, whose horizontal delta is always +1).
template <class T>
std::uint64_t scan_multi(const PatternMaskMulti<T>& masks, std::size_t m,
                         std::span<const T> text, std::uint64_t bound) {
  const std::size_t words = masks.words();
  std::vector<std::uint64_t> vp(words, ~std::uint64_t{0});
  std::vector<std::uint64_t> vn(words, 0);
  std::uint64_t score = m;
  const std::size_t last_word = words - 1;
  const std::uint64_t last = std::uint64_t{1} << ((m - 1) % 64);
  const std::size_t n = text.size();
  for (std::size_t j = 0; j < n; ++j) {
    const std::uint64_t* pm = masks.get(text[j]);
    std::uint64_t add_carry = 0;
    std::uint64_t hp_carry = 1;
    std::uint64_t hn_carry = 0;
    for (std::size_t w = 0; w < words; ++w) {
      const std::uint64_t x = pm[w] | vn[w];
      const std::uint64_t partial = (x & vp[w]) + add_carry;
      const std::uint64_t sum = partial + vp[w];
      add_carry = static_cast<std::uint64_t>(partial < add_carry) |
                  static_cast<std::uint64_t>(sum < partial);
      const std::uint64_t d0 = (sum ^ vp[w]) | x;
      std::uint64_t hp = vn[w] | ~(d0 | vp[w]);
      std::uint64_t hn = d0 & vp[w];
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
      vp[w] = hn | ~(d0 | hp);
      vn[w] = hp & d0;
    }
    if ((j & 63) == 63 && parallel::stop_requested(64 * words)) return kExceeds;
    if (bound != kUnbounded && beyond_reach(score, n - 1 - j, bound)) return kExceeds;
  }
  return score;
}

// One pass of `G` consecutive pattern blocks over the whole text.  Per text
// position, `carries` holds what crosses into the first block (bit 0: the
// addition's carry, bit 1: HP's shifted-out bit, bit 2: HN's) and receives
// what leaves the last.  When the group holds the pattern's last block, the
// last-row score is tracked through it.
template <std::size_t G, class T>
void scan_block_group(std::span<const T> pattern, std::span<const T> text,
                      std::vector<std::uint8_t>& carries, bool holds_last, std::uint64_t& score) {
  PatternMask64<T> masks[G];
  std::uint64_t vp[G];
  std::uint64_t vn[G];
  for (std::size_t g = 0; g < G; ++g) {
    const std::size_t start = g * 64;
    const std::size_t length = pattern.size() - start < 64 ? pattern.size() - start : 64;
    masks[g].build_full(pattern.subspan(start, length));
    vp[g] = ~std::uint64_t{0};
    vn[g] = 0;
  }
  const std::uint64_t last = std::uint64_t{1} << ((pattern.size() - 1) % 64);
  for (std::size_t j = 0; j < text.size(); ++j) {
    const T c = text[j];
    const std::uint8_t in = carries[j];
    unsigned char add_carry = in & 1;
    std::uint64_t hp_carry = (in >> 1) & 1;
    std::uint64_t hn_carry = (in >> 2) & 1;
    for (std::size_t g = 0; g < G; ++g) {
      const std::uint64_t x = masks[g].get(c) | vn[g];
      unsigned long long sum = 0;
      add_carry = _addcarry_u64(add_carry, x & vp[g], vp[g], &sum);
      const std::uint64_t d0 = (sum ^ vp[g]) | x;
      std::uint64_t hp = vn[g] | ~(d0 | vp[g]);
      std::uint64_t hn = d0 & vp[g];
      if (g + 1 == G && holds_last) {
        score += (hp & last) != 0;
        score -= (hn & last) != 0;
      }
      const std::uint64_t hp_out = hp >> 63;
      const std::uint64_t hn_out = hn >> 63;
      hp = (hp << 1) | hp_carry;
      hn = (hn << 1) | hn_carry;
      hp_carry = hp_out;
      hn_carry = hn_out;
      vp[g] = hn | ~(d0 | hp);
      vn[g] = hp & d0;
    }
    carries[j] = static_cast<std::uint8_t>(add_carry | (hp_carry << 1) | (hn_carry << 2));
  }
}

// Unbounded multi-word scan, a group of pattern blocks at a time over the
// whole text: each block's masks fit in a 2 KiB table, and the blocks of a
// group advance side by side.  Same result as the word-by-word order, with
// far less memory traffic on long inputs.
template <class T>
std::uint64_t scan_blockwise(std::span<const T> pattern, std::span<const T> text) {
  constexpr std::size_t kGroup = 4;  // the remainder switch below covers 1 .. kGroup
  // Block 0 takes the 1 of the first row in HP's shift.
  std::vector<std::uint8_t> carries(text.size(), 0b010);
  std::uint64_t score = pattern.size();
  std::size_t start = 0;
  for (; pattern.size() - start > 64 * kGroup; start += 64 * kGroup) {
    if (parallel::stop_requested(text.size() * kGroup)) return kExceeds;
    scan_block_group<kGroup>(pattern.subspan(start, 64 * kGroup), text, carries, false, score);
  }
  const std::span<const T> rest = pattern.subspan(start);
  switch ((rest.size() + 63) / 64) {
    case 4: scan_block_group<4>(rest, text, carries, true, score); break;
    case 3: scan_block_group<3>(rest, text, carries, true, score); break;
    case 2: scan_block_group<2>(rest, text, carries, true, score); break;
    default: scan_block_group<1>(rest, text, carries, true, score); break;
  }
  return score;
}

}  // namespace levenshtein_detail

// Unit-cost Levenshtein distance of `a` and `b`; with a bound, kExceeds
// when the distance is larger than the bound.
template <class T>
std::uint64_t levenshtein_uniform(std::span<const T> a, std::span<const T> b,
                                  std::uint64_t bound = kUnbounded) {
  if (const auto settled = settle_unit_edit(a, b, bound)) return *settled;
  if (a.size() <= 64) {
    PatternMask64<T> masks;
    masks.build(a, b);
    return levenshtein_detail::scan64(masks, a.size(), b, bound);
  }
  // A bound of at least the longer length can never fire.
  if ((bound == kUnbounded || bound >= b.size()) && all_small(a)) {
    return levenshtein_detail::scan_blockwise(a, b);
  }
  const PatternMaskMulti<T> masks(a);
  return levenshtein_detail::scan_multi(masks, a.size(), b, bound);
}

}  // namespace vantomir::algorithms
