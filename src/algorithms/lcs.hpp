// Length of the longest common subsequence, bit-parallel (the Allison-Dix
// recurrence in Hyyrö's form): one pass over the text, a word of pattern
// positions per step.
//
// State S has a zero bit at pattern position i when some common subsequence
// ends there; per text element x with mask M:
//   U = S & M;  S = (S + U) | (S & ~M)
// and the LCS length is the number of zero bits of S.
#pragma once

#include <x86intrin.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "algorithms/common.hpp"
#include "algorithms/pattern_mask.hpp"
#include "parallel/interrupt.hpp"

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

// Adds U = S & M into S with the carry of the block below; returns the new
// block and leaves the carry for the block above.  (S & ~M equals S ^ U,
// which needs no separate negation.)
inline std::uint64_t step_with_carry(std::uint64_t s, std::uint64_t m, unsigned char& carry) {
  const std::uint64_t u = s & m;
  unsigned long long sum = 0;
  carry = _addcarry_u64(carry, s, u, &sum);
  return sum | (s ^ u);
}

// Multi-word scan, all words per text element.  With a bound it is
// restricted to the diagonal band that an alignment within the bound can use.
//
// An alignment with at most `bound` insertions and deletions pairs pattern
// position i with text position j only when j - i <= ins and i - j <= del
// (the most insertions and deletions it can afford).  Words wholly above the
// band are still all ones, words wholly below it are frozen: leaving them
// out is the same as clearing their match masks, which cannot carry into
// the band.  The result is exact whenever the Indel distance is within the
// bound and never larger than the LCS otherwise.
template <class T>
std::uint64_t scan_multi(const PatternMaskMulti<T>& masks, std::size_t len1,
                         std::span<const T> text, std::uint64_t bound, std::uint64_t need) {
  const std::size_t words = masks.words();
  const std::size_t len2 = text.size();
  if (need > (len1 < len2 ? len1 : len2)) return 0;
  // need <= min(len1, len2) implies bound >= |len1 - len2|; without a bound
  // the band is the whole matrix.
  const bool banded = need != 0;
  const std::uint64_t del = banded ? (bound + len1 - len2) / 2 : len1;
  const std::uint64_t ins = banded ? (bound + len2 - len1) / 2 : len2;
  std::vector<std::uint64_t> s(words, ~std::uint64_t{0});
  const std::uint64_t last_live = low_bits(len1 - 64 * (words - 1));
  auto count = [&] {
    std::uint64_t found = 0;
    for (std::size_t w = 0; w + 1 < words; ++w) found += popcount64(~s[w]);
    return found + popcount64(~s[words - 1] & last_live);
  };
  for (std::size_t j = 0; j < len2; ++j) {
    const std::uint64_t lowest = j > ins ? j - ins : 0;
    if (lowest >= len1) break;  // the band has left the pattern
    const std::uint64_t highest = j + del < len1 - 1 ? j + del : len1 - 1;
    const std::uint64_t* m = masks.get(text[j]);
    unsigned char carry = 0;
    for (std::size_t w = lowest / 64; w <= highest / 64; ++w) s[w] = step_with_carry(s[w], m[w], carry);
    // Counting costs a pass over all words, so it runs every 64 elements;
    // stopping a little later gives the same answer.
    if ((j & 63) == 63) {
      if (banded && count() + (len2 - 1 - j) < need) return 0;
      if (parallel::stop_requested(64 * words)) return 0;
    }
  }
  return count();
}

// One pass of `G` consecutive pattern blocks over the whole text; `carries`
// holds, per text position, the carry into the first block and receives the
// carry out of the last.  Returns the zero bits found in the blocks.
template <std::size_t G, class T>
std::uint64_t scan_block_group(std::span<const T> pattern, std::span<const T> text,
                               std::vector<std::uint8_t>& carries) {
  PatternMask64<T> masks[G];
  std::uint64_t s[G];
  std::uint64_t live[G];
  for (std::size_t g = 0; g < G; ++g) {
    const std::size_t start = g * 64;
    const std::size_t length = pattern.size() - start < 64 ? pattern.size() - start : 64;
    masks[g].build_full(pattern.subspan(start, length));
    s[g] = ~std::uint64_t{0};
    live[g] = low_bits(length);
  }
  for (std::size_t j = 0; j < text.size(); ++j) {
    const T c = text[j];
    unsigned char carry = carries[j];
    for (std::size_t g = 0; g < G; ++g) s[g] = step_with_carry(s[g], masks[g].get(c), carry);
    carries[j] = carry;
  }
  std::uint64_t found = 0;
  for (std::size_t g = 0; g < G; ++g) found += popcount64(~s[g] & live[g]);
  return found;
}

// Unbounded multi-word scan, a group of pattern blocks at a time over the
// whole text.  Each block's masks fit in a 2 KiB table, the carries between
// groups are kept per text position, and the blocks of a group advance side
// by side so that their dependency chains overlap.  Same result as the
// word-by-word order, with far less memory traffic on long inputs.
template <class T>
std::uint64_t scan_blockwise(std::span<const T> pattern, std::span<const T> text) {
  constexpr std::size_t kGroup = 4;  // the remainder switch below covers 1 .. kGroup
  std::vector<std::uint8_t> carries(text.size(), 0);
  std::uint64_t found = 0;
  std::size_t start = 0;
  for (; pattern.size() - start >= 64 * kGroup; start += 64 * kGroup) {
    if (parallel::stop_requested(text.size() * kGroup)) return 0;
    found += scan_block_group<kGroup>(pattern.subspan(start), text, carries);
  }
  const std::span<const T> rest = pattern.subspan(start);
  switch ((rest.size() + 63) / 64) {
    case 4: return found + scan_block_group<4>(rest, text, carries);
    case 3: return found + scan_block_group<3>(rest, text, carries);
    case 2: return found + scan_block_group<2>(rest, text, carries);
    case 1: return found + scan_block_group<1>(rest, text, carries);
    default: return found;
  }
}

}  // namespace lcs_detail

// LCS length of `a` (the pattern) and `b`.  With a bound on the Indel
// distance the result is exact when the distance is within the bound; when
// it is not, the result is some value too small for the bound (often 0).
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
  // The block-group scan reads a small table per block, cheap for values
  // below 256; wider values are better served by one lookup per element.
  if (need == 0 && all_small(a)) return lcs_detail::scan_blockwise(a, b);
  const PatternMaskMulti<T> masks(a);
  return lcs_detail::scan_multi(masks, a.size(), b, bound, need);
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
