// Shared pieces of the edit-script backtraces: the kinds of operation they
// emit and the pattern-mask lookups of their scans, one word per 64 pattern
// positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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

// Bit `row - 1` of word `which` of a state with `per_block` words per block.
inline bool row_bit(const std::uint64_t* state, std::size_t per_block, std::size_t which,
                    std::size_t row) {
  const std::size_t k = row - 1;
  return (state[per_block * (k / 64) + which] >> (k % 64)) & 1;
}

inline std::size_t blocks_for_rows(std::size_t rows) { return (rows + 63) / 64; }

}  // namespace vantomir::algorithms
