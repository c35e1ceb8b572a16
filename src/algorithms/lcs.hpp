// Length of the longest common subsequence, bit-parallel (the Allison-Dix
// recurrence in Hyyrö's form): one pass over the text, a word of pattern
// positions per step.
//
// State S has a zero bit at pattern position i when some common subsequence
// ends there; per text element x with mask M:
//   U = S & M;  S = (S + U) | (S & ~M)
// and the LCS length is the number of zero bits of S.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "algorithms/common.hpp"
#include "algorithms/pattern_mask.hpp"

namespace vantomir::algorithms {

// The LCS length needed to keep the Indel distance within `bound`.
inline std::uint64_t lcs_needed(std::size_t len1, std::size_t len2, std::uint64_t bound) {
  const std::uint64_t total = len1 + len2;
  if (bound >= total) return 0;
  return (total - bound + 1) / 2;
}

namespace lcs_detail {

inline std::uint64_t step(std::uint64_t s, std::uint64_t m) {
  const std::uint64_t u = s & m;
  return (s + u) | (s & ~m);
}

// Runs the recurrence over `text` with single-word masks.  With a bound, the
// scan stops with 0 as soon as the remaining text cannot lift the LCS to
// `need`.
template <class Masks, class T>
std::uint64_t scan64(const Masks& masks, std::size_t len1, std::span<const T> text,
                     std::uint64_t need) {
  const std::uint64_t live = low_bits(len1);
  std::uint64_t s = ~std::uint64_t{0};
  if (need == 0) {
    std::size_t j = 0;
    const std::size_t n = text.size();
    for (; j + 8 <= n; j += 8) {
      s = step(s, masks.get(text[j]));
      s = step(s, masks.get(text[j + 1]));
      s = step(s, masks.get(text[j + 2]));
      s = step(s, masks.get(text[j + 3]));
      s = step(s, masks.get(text[j + 4]));
      s = step(s, masks.get(text[j + 5]));
      s = step(s, masks.get(text[j + 6]));
      s = step(s, masks.get(text[j + 7]));
    }
    for (; j < n; ++j) s = step(s, masks.get(text[j]));
  } else {
    const std::size_t n = text.size();
    for (std::size_t j = 0; j < n; ++j) {
      s = step(s, masks.get(text[j]));
      const auto found = static_cast<std::uint64_t>(popcount64(~s & live));
      if (found + (n - 1 - j) < need) return 0;
    }
  }
  return static_cast<std::uint64_t>(popcount64(~s & live));
}

template <class T>
std::uint64_t scan_multi(const PatternMaskMulti<T>& masks, std::size_t len1,
                         std::span<const T> text, std::uint64_t need) {
  const std::size_t words = masks.words();
  std::vector<std::uint64_t> s(words, ~std::uint64_t{0});
  const std::uint64_t last_live = low_bits(len1 - 64 * (words - 1));
  auto count = [&] {
    std::uint64_t found = 0;
    for (std::size_t w = 0; w + 1 < words; ++w) found += popcount64(~s[w]);
    return found + popcount64(~s[words - 1] & last_live);
  };
  const std::size_t n = text.size();
  for (std::size_t j = 0; j < n; ++j) {
    const std::uint64_t* m = masks.get(text[j]);
    std::uint64_t carry = 0;
    for (std::size_t w = 0; w < words; ++w) {
      const std::uint64_t sw = s[w];
      const std::uint64_t u = sw & m[w];
      const std::uint64_t x = sw + carry;
      const std::uint64_t c1 = x < carry;
      const std::uint64_t sum = x + u;
      carry = c1 | (sum < u);
      s[w] = sum | (sw & ~m[w]);
    }
    // The count costs as much as a step, so it is taken every few elements;
    // stopping a little later gives the same answer.
    if (need != 0 && ((j & 7) == 7 || j + 1 == n)) {
      if (count() + (n - 1 - j) < need) return 0;
    }
  }
  return count();
}

}  // namespace lcs_detail

// LCS length of `a` (the pattern) and `b`.  With a bound on the Indel
// distance, the result may be 0 whenever the LCS is too short for the bound.
template <class T>
std::uint64_t lcs_length(std::span<const T> a, std::span<const T> b,
                         std::uint64_t bound = kUnbounded) {
  if (a.empty() || b.empty()) return 0;
  const std::uint64_t need = bound == kUnbounded ? 0 : lcs_needed(a.size(), b.size(), bound);
  if (a.size() <= 64) {
    PatternMask64<T> masks;
    masks.build(a, b);
    return lcs_detail::scan64(masks, a.size(), b, need);
  }
  const PatternMaskMulti<T> masks(a);
  return lcs_detail::scan_multi(masks, a.size(), b, need);
}

// LCS of a prebuilt single-word byte table (pattern length 1 .. 64) and a
// byte text, for batch callers that reuse one query's table.
struct ByteTable {
  const std::uint64_t* entries;  // 256 masks
  std::uint64_t get(std::uint8_t value) const { return entries[value]; }
};

inline std::uint64_t lcs_from_pm64(const std::uint64_t* table, std::size_t pattern_length,
                                   std::span<const std::uint8_t> text,
                                   std::uint64_t bound = kUnbounded) {
  if (pattern_length == 0 || text.empty()) return 0;
  const std::uint64_t need =
      bound == kUnbounded ? 0 : lcs_needed(pattern_length, text.size(), bound);
  return lcs_detail::scan64(ByteTable{table}, pattern_length, text, need);
}

// LCS length after stripping the common prefix and suffix.
template <class T>
std::uint64_t lcs_seq_similarity(std::span<const T> a, std::span<const T> b) {
  const Affix affix = strip_common_affix(a, b);
  return affix.prefix + affix.suffix + lcs_length(a, b);
}

}  // namespace vantomir::algorithms
