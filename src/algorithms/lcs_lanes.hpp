// Several short byte patterns scored against one text at once: one vector
// lane per pattern, the bit-parallel recurrences of lcs.hpp and
// levenshtein_uniform.hpp run in every lane side by side (a lane's addition
// never carries into the next).
//
// A block holds up to kLanes patterns of at most W bytes (W = 8, 16, 32 or
// 64 bits per lane, 256 / W lanes); each text element costs one row load
// and a handful of vector operations for the whole block.  The vector
// instructions are chosen at run time (simd.hpp), so a block works on any
// CPU.  Typical use: put a batch's short choices into the lanes once, then
// run each query through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "algorithms/simd.hpp"

namespace vantomir::algorithms {

// Whether the CPU has AVX2 (the lane kernels run everywhere; this only says
// whether they run at full width).
inline bool has_avx2() { return __builtin_cpu_supports("avx2"); }

// The narrowest lane width (8, 16, 32 or 64 bits) that holds a pattern of
// `length` bytes (at most 64).
inline int lane_width(std::size_t length) {
  if (length <= 8) return 8;
  if (length <= 16) return 16;
  if (length <= 32) return 32;
  return 64;
}

template <int W>
class LcsLanes {
 public:
  static_assert(W == 8 || W == 16 || W == 32 || W == 64);
  using Lane = std::conditional_t<
      W == 8, std::uint8_t,
      std::conditional_t<W == 16, std::uint16_t,
                         std::conditional_t<W == 32, std::uint32_t, std::uint64_t>>>;
  static constexpr std::size_t kLanes = 256 / W;
  static constexpr std::size_t kLongest = W;

  LcsLanes() { clear(); }

  // Empties every lane.
  void clear() {
    std::memset(masks_, 0, sizeof masks_);
    std::memset(live_, 0, sizeof live_);
    std::memset(last_, 0, sizeof last_);
    std::memset(lengths_, 0, sizeof lengths_);
  }

  // Empties every lane, given the patterns that were put in them: clears
  // only the mask rows those patterns touched, far less than clear() when
  // a block is refilled many times with short patterns.
  template <class Patterns>
  void clear_after(const Patterns& patterns) {
    for (const std::span<const std::uint8_t> pattern : patterns) {
      for (const std::uint8_t c : pattern) std::memset(masks_[c], 0, sizeof masks_[c]);
    }
    std::memset(live_, 0, sizeof live_);
    std::memset(last_, 0, sizeof last_);
    std::memset(lengths_, 0, sizeof lengths_);
  }

  // Puts `pattern` (0 .. W bytes) in lane `lane`, which must be empty.
  void set(std::size_t lane, std::span<const std::uint8_t> pattern) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      masks_[pattern[i]][lane] |= static_cast<Lane>(Lane{1} << i);
    }
    const std::size_t length = pattern.size();
    live_[lane] = length >= W ? static_cast<Lane>(~Lane{0})
                              : static_cast<Lane>((Lane{1} << length) - 1);
    last_[lane] = length == 0 ? Lane{0} : static_cast<Lane>(Lane{1} << (length - 1));
    lengths_[lane] = static_cast<Lane>(length);
  }

  // The LCS length of every lane's pattern and `text`, into out[0 .. kLanes).
  void lcs(std::span<const std::uint8_t> text, std::uint32_t* out) const {
    simd::lcs_lanes(&masks_[0][0], live_, text.data(), text.size(), out);
  }

  // Whether levenshtein() takes a text of `length` elements: the running
  // score must fit a lane.
  static constexpr bool fits_levenshtein(std::size_t length) {
    if constexpr (W >= 32) {
      return true;
    } else {
      return length < (std::size_t{1} << W);
    }
  }

  // The unit-cost Levenshtein distance of every lane's pattern and `text`,
  // into out[0 .. kLanes); needs fits_levenshtein(text.size()).  An empty
  // lane's distance is the text's length.
  void levenshtein(std::span<const std::uint8_t> text, std::uint32_t* out) const {
    simd::levenshtein_lanes(&masks_[0][0], last_, lengths_, text.data(), text.size(), out);
    for (std::size_t k = 0; k < kLanes; ++k) {
      if (lengths_[k] == 0) out[k] = static_cast<std::uint32_t>(text.size());
    }
  }

 private:
  alignas(32) Lane masks_[256][kLanes];
  alignas(32) Lane live_[kLanes];
  alignas(32) Lane last_[kLanes];
  alignas(32) Lane lengths_[kLanes];
};

}  // namespace vantomir::algorithms
