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

// Only the diagonals an alignment within a limit K can reach are filled.
// With g = len(a) - len(b) >= 0, an alignment of cost at most K keeps its
// cells (i, j) to  -(K - g) / 2 <= i - j <= g + (K - g) / 2: every step off
// the diagonal costs at least one edit, a swap with the elements it skips
// costs at least one more than the diagonals it crosses, and the alignment
// must end on diagonal g.  Cells outside the band read as kNever, so a
// distance above K comes out above K; K then grows fourfold (Ukkonen's
// doubling), which costs similar inputs a narrow band and unrelated ones at
// most a third more than the whole table.
namespace damerau_detail {

using Cell = std::int64_t;
// Far above any distance, yet safe to add or subtract a row index.
inline constexpr Cell kNever = std::numeric_limits<Cell>::max() / 4;
// What a pass returns when it was asked to stop.
inline constexpr Cell kStopped = -1;

// Rows of the table, one slot to the right: slot c holds column c - 1, and
// slot 0 holds kNever, so that the terms reading column -1 (l = 0, or
// j = 1) can never win and need no test.  Slots outside a row's band hold
// kNever.
struct Rows {
  explicit Rows(std::size_t m)
      : before_previous(m + 2), previous(m + 2), current(m + 2), recorded(m + 1) {}
  std::vector<Cell> before_previous;
  std::vector<Cell> previous;
  std::vector<Cell> current;
  std::vector<Cell> recorded;
};

// The distance when it is at most `limit`, otherwise some value above it.
// `a` is the longer sequence, both non-empty.
template <class T>
Cell banded(std::span<const T> a, std::span<const T> b, std::uint64_t limit, Rows& rows) {
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  const std::size_t gap = n - m;
  // Cell (i, j) is filled when j - i lies within [-below, above].
  const std::size_t above = static_cast<std::size_t>(std::min<std::uint64_t>((limit - gap) / 2, m));
  const std::size_t below = static_cast<std::size_t>(std::min<std::uint64_t>(gap + (limit - gap) / 2, n));
  auto& before_previous = rows.before_previous;
  auto& previous = rows.previous;
  auto& current = rows.current;
  auto& recorded = rows.recorded;
  std::fill(before_previous.begin(), before_previous.end(), kNever);
  std::fill(previous.begin(), previous.end(), kNever);
  std::fill(current.begin(), current.end(), kNever);
  std::fill(recorded.begin(), recorded.end(), kNever);
  for (std::size_t j = 0; j <= above; ++j) previous[j + 1] = static_cast<Cell>(j);

  // The loop body is written with masks instead of conditions: which
  // branch a cell takes is as unpredictable as the input, and a mispredicted
  // branch costs more than computing both sides.
  const std::size_t width = std::min(m, above + below + 1);
  for (std::size_t i = 1; i <= n; ++i) {
    if ((i & 63) == 0 && parallel::stop_requested(64 * width)) return kStopped;
    const std::size_t first = i > below ? i - below : 1;
    const std::size_t last = std::min(m, i + above);
    // This row's array last held row i - 3, whose band began at most three
    // columns further left; those columns and column first - 1 are outside.
    for (std::size_t c = first > 3 ? first - 3 : 0; c < first; ++c) current[c + 1] = kNever;
    if (first == 1) current[1] = static_cast<Cell>(i);
    const T x = a[i - 1];
    // In the first row the row before the previous one is all kNever, so
    // whatever stands in for a[-1] cannot lead to a swap.
    const T x_before = i >= 2 ? a[i - 2] : x;
    const Cell row = static_cast<Cell>(i);
    Cell left = current[first];
    // The last column of this row whose element equals x.  Left of the
    // band only the column next to it can still lead to a cell in it.
    std::size_t l = first >= 2 && b[first - 2] == x ? first - 1 : 0;
    for (std::size_t j = first; j <= last; ++j) {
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
    // A match just right of the band is recorded too: the cell it records
    // (row i - 1, column last - 1) lies in the band.
    if (last < m && b[last] == x) recorded[last + 1] = previous[last] - row;
    std::swap(before_previous, previous);
    std::swap(previous, current);
  }
  return previous[m + 1];
}

}  // namespace damerau_detail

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
  // The distance is symmetric; the rows run along the longer sequence, the
  // columns along the shorter.
  if (b.size() > a.size()) std::swap(a, b);
  damerau_detail::Rows rows(b.size());
  // No distance exceeds the longer length.
  const std::uint64_t most = std::min<std::uint64_t>(bound, a.size());
  std::uint64_t limit = std::min<std::uint64_t>(most, length_gap + 64);
  for (;;) {
    const damerau_detail::Cell d = damerau_detail::banded(a, b, limit, rows);
    if (d == damerau_detail::kStopped) return kExceeds;
    if (static_cast<std::uint64_t>(d) <= limit) return static_cast<std::uint64_t>(d);
    if (limit >= most) return kExceeds;
    limit = std::min(most, saturating_mul(limit, 4));
  }
}

}  // namespace vantomir::algorithms
