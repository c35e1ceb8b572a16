// An Indel script (insertions and deletions only, as many as the Indel
// distance), read back from the bit-parallel LCS scan.
//
// The common prefix and suffix are stripped; the middles a (pattern) and b
// (text) are scanned with the recurrence of lcs.hpp, keeping the state S of
// every column: bit c - 1 of S is clear exactly when L(c, r) exceeds
// L(c - 1, r), L being the LCS length of the prefixes.  A single bit per
// cell is all the backtrace reads.  From (|a|, |b|) it prefers a deletion
// whenever the LCS allows, then an insertion, then a match; once b's first
// element is reached it is matched and the rest of a deleted.
#pragma once

#include <x86intrin.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "algorithms/column_trace.hpp"
#include "algorithms/common.hpp"
#include "algorithms/edit_trace.hpp"

namespace vantomir::algorithms {

namespace lcs_trace_detail {

// A block below the computed ones adds no carry.
template <class Rows, class T>
struct Scan {
  static constexpr std::size_t kWordsPerBlock = 1;
  const Rows& masks;
  std::size_t pattern_rows;

  std::size_t rows() const { return pattern_rows; }

  void start(std::uint64_t* state, std::size_t end) const {
    for (std::size_t w = 0; w < end; ++w) state[w] = ~std::uint64_t{0};
  }

  void step(const std::uint64_t* in, std::size_t in_first, std::size_t in_end, std::uint64_t* out,
            std::size_t out_first, std::size_t out_end, T element) const {
    const std::uint64_t* m = masks.get(element);
    unsigned char carry = 0;
    for (std::size_t w = out_first; w < out_end; ++w) {
      const std::uint64_t s = w < in_end ? in[w - in_first] : ~std::uint64_t{0};
      const std::uint64_t u = s & m[w];
      unsigned long long sum = 0;
      carry = _addcarry_u64(carry, s, u, &sum);
      out[w - out_first] = sum | (s ^ u);
    }
  }
};

// The backtrace over any source of the LCS deltas: level(c, r) when
// L(c, r) = L(c - 1, r).  Columns are read from the last to the first and
// rows never rise.
template <class T, class Level, class Emit>
void walk(std::span<const T> a, std::span<const T> b, std::size_t p, Level level, Emit& emit) {
  std::size_t c = a.size();
  std::size_t r = b.size();
  for (;;) {
    if (level(c, r)) {
      --c;
      emit(EditKind::remove, c + p, r + p);
    } else if (r == 1) {  // a[c - 1] matches b[0]
      for (std::size_t i = c - 1; i-- > 0;) emit(EditKind::remove, i + p, p);
      return;
    } else {
      --r;
      if (!level(c, r)) {
        emit(EditKind::insert, c + p, r + p);
      } else {
        --c;
      }
    }
    if (c == 0) {
      for (std::size_t j = r; j-- > 0;) emit(EditKind::insert, p, j + p);
      return;
    }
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
        return row_bit(trace.column(r, blocks_for_rows(c)), 1, 0, c);
      },
      emit);
}

// Short inputs (a pattern of one word, a short text) keep their columns in
// a small array on the stack.
template <class T, class Emit>
void backtrace_short(std::span<const T> a, std::span<const T> b, std::size_t p, Emit& emit) {
  const MaskRows64<T> masks(a, b);
  const Scan<MaskRows64<T>, T> scan{masks, a.size()};
  std::uint64_t columns[kShortText + 1];
  scan.start(columns, 1);
  for (std::size_t r = 0; r < b.size(); ++r)
    scan.step(columns + r, 0, 1, columns + r + 1, 0, 1, b[r]);
  walk(a, b, p, [&](std::size_t c, std::size_t r) { return (columns[r] >> (c - 1)) & 1; }, emit);
}

}  // namespace lcs_trace_detail

// Calls emit(kind, src_pos, dest_pos) for each operation of the script that
// turns `a` into `b`, from the last operation to the first.
template <class T, class Emit>
void lcs_trace(std::span<const T> a, std::span<const T> b, Emit&& emit) {
  const std::size_t p = strip_common_affix(a, b).prefix;
  if (a.empty() || b.empty()) {
    for (std::size_t j = b.size(); j-- > 0;) emit(EditKind::insert, p, p + j);
    for (std::size_t i = a.size(); i-- > 0;) emit(EditKind::remove, p + i, p);
    return;
  }
  if (a.size() <= 64 && b.size() <= kShortText) {
    lcs_trace_detail::backtrace_short(a, b, p, emit);
  } else if (a.size() <= 64) {
    lcs_trace_detail::backtrace<MaskRows64<T>>(a, b, p, emit);
  } else {
    lcs_trace_detail::backtrace<MaskRowsMulti<T>>(a, b, p, emit);
  }
}

}  // namespace vantomir::algorithms
