// Shared pieces of the edit-script backtraces: the kinds of operation they
// emit and the pattern-mask lookups of their scans, one word per 64 pattern
// positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "algorithms/lcs.hpp"
#include "algorithms/pattern_mask.hpp"

namespace vantomir::algorithms {

enum class EditKind : std::uint8_t { replace, insert, remove };

// Masks of a pattern of 1 .. 64 elements, readable for the elements of
// `pattern` and `text`.
template <class T>
class MaskRows64 {
 public:
  MaskRows64(std::span<const T> pattern, std::span<const T> text) { masks_.build(pattern, text); }
  std::size_t words() const { return 1; }
  const std::uint64_t* get(T value) const {
    word_ = masks_.get(value);
    return &word_;
  }

 private:
  PatternMask64<T> masks_;
  mutable std::uint64_t word_ = 0;
};

// Masks of a pattern of any length.
template <class T>
class MaskRowsMulti {
 public:
  MaskRowsMulti(std::span<const T> pattern, std::span<const T>) : masks_(pattern) {}
  std::size_t words() const { return masks_.words(); }
  const std::uint64_t* get(T value) const { return masks_.get(value); }

 private:
  PatternMaskMulti<T> masks_;
};

// Texts up to this length against a pattern of one word are traced with
// their columns on the stack.
inline constexpr std::size_t kShortText = 256;

// Patterns shorter than this are traced over the whole matrix: a band
// would save little next to the pass that finds it.
inline constexpr std::size_t kBandedRows = 1024;

// How many diagonals around the main one a backtrace of `a` against `b`
// needs: every cell it reads is within two steps of an optimal path, so its
// prefix distance, and with it its distance from the main diagonal, is at
// most the distance plus 2.  The Indel distance bounds both the Indel and
// the Levenshtein distance; it is found by a bounded scan that stops early
// when the band would cover more than about a quarter of the matrix, and
// then the whole matrix is traced.
template <class T>
std::size_t trace_band(std::span<const T> a, std::span<const T> b) {
  const std::size_t whole = a.size() + b.size();
  if (a.size() < kBandedRows || b.empty()) return whole;
  const std::uint64_t bound = a.size() / 8;
  const std::uint64_t indel = whole - 2 * lcs_length(a, b, bound);
  return indel <= bound ? static_cast<std::size_t>(indel) + 2 : whole;
}

inline std::size_t blocks_for_rows(std::size_t rows) { return (rows + 63) / 64; }

}  // namespace vantomir::algorithms
