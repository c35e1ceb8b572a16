// An optimal unit-cost Levenshtein script, read back from the vertical
// deltas of the bit-parallel scan.
//
// The common prefix and suffix are stripped; the middles a (pattern, one bit
// per element) and b (text) are scanned with the recurrence of
// levenshtein_uniform.hpp, keeping VP and VN of every column (bit c - 1 of VP
// set when D(c, r) - D(c - 1, r) = +1, of VN when it is -1).  The backtrace
// from (|a|, |b|) prefers, in this order:
//   a deletion whenever it is optimal (VP at column r);
//   an insertion when D(c, r - 1) is one below D(c - 1, r - 1) (VN at the
//   column r - 1), even over a free match on the diagonal;
//   the diagonal, a replacement when the elements differ.
// so the script is one fixed choice among the optimal ones.
#pragma once

#include <x86intrin.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "algorithms/column_trace.hpp"
#include "algorithms/common.hpp"
#include "algorithms/edit_trace.hpp"

namespace vantomir::algorithms {

namespace levenshtein_trace_detail {

// State per block: VP, VN.
template <class Rows, class T>
struct Scan {
  static constexpr std::size_t kWordsPerBlock = 2;
  const Rows& masks;
  std::size_t pattern_rows;

  std::size_t rows() const { return pattern_rows; }

  void start(std::uint64_t* state, std::size_t end) const {
    for (std::size_t w = 0; w < end; ++w) {
      state[2 * w] = ~std::uint64_t{0};
      state[2 * w + 1] = 0;
    }
  }

  // A block below the computed ones, or the top row, feeds in a horizontal
  // delta of +1.
  void step(const std::uint64_t* in, std::size_t in_first, std::size_t in_end, std::uint64_t* out,
            std::size_t out_first, std::size_t out_end, T element) const {
    const std::uint64_t* pm = masks.get(element);
    unsigned char add_carry = 0;
    std::uint64_t hp_carry = 1;
    std::uint64_t hn_carry = 0;
    for (std::size_t w = out_first; w < out_end; ++w) {
      std::uint64_t vp = ~std::uint64_t{0};
      std::uint64_t vn = 0;
      if (w < in_end) {
        vp = in[2 * (w - in_first)];
        vn = in[2 * (w - in_first) + 1];
      }
      const std::uint64_t x = pm[w] | vn;
      unsigned long long sum = 0;
      add_carry = _addcarry_u64(add_carry, x & vp, vp, &sum);
      const std::uint64_t d0 = (sum ^ vp) | x;
      std::uint64_t hp = vn | ~(d0 | vp);
      std::uint64_t hn = d0 & vp;
      const std::uint64_t hp_out = hp >> 63;
      const std::uint64_t hn_out = hn >> 63;
      hp = (hp << 1) | hp_carry;
      hn = (hn << 1) | hn_carry;
      hp_carry = hp_out;
      hn_carry = hn_out;
      out[2 * (w - out_first)] = hn | ~(d0 | hp);
      out[2 * (w - out_first) + 1] = hp & d0;
    }
  }
};

// The backtrace over any source of the vertical deltas: rising(c, r) when
// D(c, r) - D(c - 1, r) = +1, falling(c, r) when it is -1.  Columns are read
// from the last to the first and rows never rise.
template <class T, class Rising, class Falling, class Emit>
void walk(std::span<const T> a, std::span<const T> b, std::size_t p, Rising rising, Falling falling,
          Emit& emit) {
  std::size_t c = a.size();
  std::size_t r = b.size();
  while (c > 0 && r > 0) {
    if (rising(c, r)) {
      --c;
      emit(EditKind::remove, c + p, r + p);
      continue;
    }
    --r;
    if (r > 0 && falling(c, r)) {
      emit(EditKind::insert, c + p, r + p);
      continue;
    }
    --c;
    if (a[c] != b[r]) emit(EditKind::replace, c + p, r + p);
  }
  while (c > 0) {
    --c;
    emit(EditKind::remove, c + p, p);
  }
  while (r > 0) {
    --r;
    emit(EditKind::insert, p, r + p);
  }
}

template <class Rows, class T, class Emit>
void backtrace(std::span<const T> a, std::span<const T> b, std::size_t p, Emit& emit) {
  const Rows masks(a, b);
  const Scan<Rows, T> scan{masks, a.size()};
  ColumnTrace<Scan<Rows, T>, T> trace(scan, b, trace_band(a, b));
  walk(
      a, b, p,
      [&](std::size_t c, std::size_t r) {
        return row_bit(trace.column(r, blocks_for_rows(c)), 2, 0, c);
      },
      [&](std::size_t c, std::size_t r) {
        return row_bit(trace.column(r, blocks_for_rows(c)), 2, 1, c);
      },
      emit);
}

// Short inputs (a pattern of one word, a short text) keep their columns in
// a small array on the stack.
template <class T, class Emit>
void backtrace_short(std::span<const T> a, std::span<const T> b, std::size_t p, Emit& emit) {
  const MaskRows64<T> masks(a, b);
  const Scan<MaskRows64<T>, T> scan{masks, a.size()};
  std::uint64_t columns[2 * (kShortText + 1)];
  scan.start(columns, 1);
  for (std::size_t r = 0; r < b.size(); ++r) {
    scan.step(columns + 2 * r, 0, 1, columns + 2 * r + 2, 0, 1, b[r]);
  }
  walk(
      a, b, p, [&](std::size_t c, std::size_t r) { return (columns[2 * r] >> (c - 1)) & 1; },
      [&](std::size_t c, std::size_t r) { return (columns[2 * r + 1] >> (c - 1)) & 1; }, emit);
}

}  // namespace levenshtein_trace_detail

// Calls emit(kind, src_pos, dest_pos) for each operation of the script that
// turns `a` into `b`, from the last operation to the first.
template <class T, class Emit>
void levenshtein_trace(std::span<const T> a, std::span<const T> b, Emit&& emit) {
  const std::size_t p = strip_common_affix(a, b).prefix;
  if (a.empty() || b.empty()) {
    for (std::size_t j = b.size(); j-- > 0;) emit(EditKind::insert, p, p + j);
    for (std::size_t i = a.size(); i-- > 0;) emit(EditKind::remove, p + i, p);
    return;
  }
  if (a.size() <= 64 && b.size() <= kShortText) {
    levenshtein_trace_detail::backtrace_short(a, b, p, emit);
  } else if (a.size() <= 64) {
    levenshtein_trace_detail::backtrace<MaskRows64<T>>(a, b, p, emit);
  } else {
    levenshtein_trace_detail::backtrace<MaskRowsMulti<T>>(a, b, p, emit);
  }
}

}  // namespace vantomir::algorithms
