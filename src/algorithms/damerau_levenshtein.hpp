// Unrestricted Damerau-Levenshtein distance in linear memory.
//
// The textbook algorithm (Lowrance and Wagner) keeps the whole matrix d,
// because the transposition term at cell (i, j) reads d[k-1][l-1] for
//   k = the last row before i whose element equals b[j-1],
//   l = the last column before j whose element equals a[i-1],
// at a cost of d[k-1][l-1] + (i-k-1) + 1 + (j-l-1).  With p = i-k and
// q = j-l, the plain edit path from (k-1, l-1) to (i, j) costs at most
// max(p, q) + 1, which is no more than the term's p + q - 1 whenever both
// p and q are at least 2.  So only two cases can ever lower a cell:
//   p = 1: d[i-2][l-1] + (j-l), read from the row before the previous one;
//   q = 1: d[k-1][j-2] + (i-k), where for each column j the value
//          d[k-1][j-2] - k is recorded when row k matches b[j-1].
// Three rows and one recorded value per column give results identical to
// the full matrix, in O(len2) memory instead of O(len1 * len2).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "algorithms/common.hpp"
#include "parallel/interrupt.hpp"

namespace vantomir::algorithms {

// Damerau-Levenshtein distance of `a` and `b`; with a bound, possibly
// kExceeds when the distance is larger than the bound.
template <class T>
std::uint64_t damerau_levenshtein_distance(std::span<const T> a, std::span<const T> b,
                                           std::uint64_t bound = kUnbounded) {
  const std::uint64_t length_gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  if (bound < length_gap) return kExceeds;
  // As for Levenshtein, a common prefix or suffix is best matched to itself.
  strip_common_affix(a, b);
  if (a.empty() || b.empty()) return a.size() + b.size();
  // The distance is symmetric; the rows run along the shorter sequence.
  if (b.size() > a.size()) std::swap(a, b);

  using Cell = std::int64_t;
  const std::size_t m = b.size();
  // Far above any distance, yet safe to add or subtract a row index.
  constexpr Cell kNever = std::numeric_limits<Cell>::max() / 4;
  // Rows are stored one slot to the right: slot c holds column c - 1, and
  // slot 0 holds kNever, so that the terms reading column -1 (l = 0, or
  // j = 1) can never win and need no test.
  std::vector<Cell> before_previous(m + 2, kNever);
  std::vector<Cell> previous(m + 2);
  std::vector<Cell> current(m + 2);
  std::vector<Cell> recorded(m + 1, kNever);
  previous[0] = current[0] = kNever;
  for (std::size_t j = 0; j <= m; ++j) previous[j + 1] = static_cast<Cell>(j);

  // The loop body is written with masks instead of conditions: which
  // branch a cell takes is as unpredictable as the input, and a mispredicted
  // branch costs more than computing both sides.
  for (std::size_t i = 1; i <= a.size(); ++i) {
    if ((i & 63) == 0 && parallel::stop_requested(64 * m)) return kExceeds;
    const T x = a[i - 1];
    // In the first row the row before the previous one is all kNever, so
    // whatever stands in for a[-1] cannot lead to a swap.
    const T x_before = i >= 2 ? a[i - 2] : x;
    const Cell row = static_cast<Cell>(i);
    Cell left = row;
    current[1] = left;
    std::size_t l = 0;  // the last column of this row whose element equals x
    for (std::size_t j = 1; j <= m; ++j) {
      const T y = b[j - 1];
      const bool match = x == y;
      // A matching pair never does better than its diagonal, and the swap
      // terms cannot beat it either, so one formula serves both cases.
      const Cell from_above = std::min(previous[j] + !match, previous[j + 1] + 1);
      const Cell near_row = before_previous[l] + static_cast<Cell>(j - l) +
                            (kNever & (static_cast<Cell>(x_before == y) - 1));
      const Cell near_column = recorded[j] + row + (kNever & (static_cast<Cell>(l + 1 == j) - 1));
      // Only the step from the left depends on the cell just computed.
      left = std::min(left + 1, std::min(from_above, std::min(near_row, near_column)));
      current[j + 1] = left;
      const Cell keep = static_cast<Cell>(match) - 1;  // all ones unless a match
      recorded[j] = (recorded[j] & keep) | ((previous[j - 1] - row) & ~keep);
      l = match ? j : l;
    }
    std::swap(before_previous, previous);
    std::swap(previous, current);
  }
  return static_cast<std::uint64_t>(previous[m + 1]);
}

}  // namespace vantomir::algorithms
