// Gotoh's affine-gap distance: edit costs in hundredths, where a mismatch
// costs 100 and a gap of L elements costs open + extend * L.
//
// Three quantities are filled row by row over `a`, one column per element
// of `b`: D, the cheapest alignment of the prefixes; Q, the cheapest one
// ending in a gap that consumes `a`; P, the cheapest one ending in a gap
// that consumes `b`.  D and Q keep one row each, P a running value.
//
// Costs that do not fit in 64 bits saturate at the largest 64-bit value
// rather than wrap around: sums and products are monotone when saturated,
// so every minimum stays right and a distance too large to represent comes
// out as that largest value instead of a small wrapped number.  When the
// costs of a call provably fit, the plain arithmetic runs instead.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "algorithms/common.hpp"

namespace vantomir::algorithms {

inline constexpr std::uint64_t kGotohMismatch = 100;

struct GotohCosts {
  std::uint64_t dist = 0;
  // The larger of `dist` and the cheaper of two plain scripts: substituting
  // along the shorter sequence with one gap for the length difference, or
  // deleting all of `a` and inserting all of `b`.
  std::uint64_t max = 0;
};

namespace gotoh_detail {

struct Saturating {
  static std::uint64_t add(std::uint64_t x, std::uint64_t y) { return saturating_add(x, y); }
  static std::uint64_t mul(std::uint64_t x, std::uint64_t y) { return saturating_mul(x, y); }
};
struct Plain {
  static std::uint64_t add(std::uint64_t x, std::uint64_t y) { return x + y; }
  static std::uint64_t mul(std::uint64_t x, std::uint64_t y) { return x * y; }
};

template <class Arith, class T>
std::uint64_t gotoh_dist(std::span<const T> a, std::span<const T> b, std::uint64_t open,
                         std::uint64_t extend) {
  const std::size_t m = b.size();
  const std::uint64_t open_extend = Arith::add(open, extend);
  const std::uint64_t two_open = Arith::add(open, open);
  // Short rows (the common case in batches) live on the stack.
  constexpr std::size_t kStackRow = 128;
  std::uint64_t d_stack[kStackRow];
  std::uint64_t q_stack[kStackRow];
  std::vector<std::uint64_t> d_heap;
  std::vector<std::uint64_t> q_heap;
  std::uint64_t* d = d_stack;
  std::uint64_t* q = q_stack;
  if (m + 1 > kStackRow) {
    d_heap.resize(m + 1);
    q_heap.resize(m + 1);
    d = d_heap.data();
    q = q_heap.data();
  }
  d[0] = 0;
  q[0] = 0;
  for (std::size_t k = 1; k <= m; ++k) {
    const std::uint64_t gap = Arith::mul(extend, k);
    d[k] = Arith::add(open, gap);
    q[k] = Arith::add(two_open, gap);
  }
  for (std::size_t j = 1; j <= a.size(); ++j) {
    const T x = a[j - 1];
    const std::uint64_t gap = Arith::mul(extend, j);
    std::uint64_t diagonal = d[0];  // D(j-1, k-1)
    d[0] = Arith::add(open, gap);
    std::uint64_t p = Arith::add(two_open, gap);
    for (std::size_t k = 1; k <= m; ++k) {
      const std::uint64_t qk = std::min(Arith::add(q[k], extend), Arith::add(d[k], open_extend));
      p = std::min(Arith::add(p, extend), Arith::add(d[k - 1], open_extend));
      const std::uint64_t through = Arith::add(diagonal, x == b[k - 1] ? 0 : kGotohMismatch);
      diagonal = d[k];
      q[k] = qk;
      d[k] = std::min(p, std::min(through, qk));
    }
  }
  return d[m];
}

}  // namespace gotoh_detail

template <class T>
GotohCosts gotoh_raw(std::span<const T> a, std::span<const T> b, std::uint64_t open,
                     std::uint64_t extend) {
  using gotoh_detail::Plain;
  using gotoh_detail::Saturating;
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  if (n == 0 && m == 0) return {0, 0};
  if (n == 0 || m == 0) {
    const std::uint64_t gap = saturating_add(open, saturating_mul(extend, n + m));
    return {gap, gap};
  }
  // Every quantity of the programme, intermediate sums included, is at most
  // three gap openings, n + m + 1 extensions and one mismatch.
  using Wide = unsigned __int128;
  const Wide largest = Wide{open} * 3 + Wide{extend} * (Wide{n} + m + 1) + kGotohMismatch;
  const std::uint64_t dist = largest <= std::numeric_limits<std::uint64_t>::max()
                                 ? gotoh_detail::gotoh_dist<Plain>(a, b, open, extend)
                                 : gotoh_detail::gotoh_dist<Saturating>(a, b, open, extend);
  const std::size_t shorter = std::min(n, m);
  const std::size_t difference = std::max(n, m) - shorter;
  std::uint64_t substitute = saturating_mul(kGotohMismatch, shorter);
  if (difference != 0) {
    substitute =
        saturating_add(substitute, saturating_add(open, saturating_mul(extend, difference)));
  }
  const std::uint64_t remove_all =
      saturating_add(saturating_add(open, open), saturating_mul(extend, saturating_add(n, m)));
  return {dist, std::max(dist, std::min(substitute, remove_all))};
}

}  // namespace vantomir::algorithms
