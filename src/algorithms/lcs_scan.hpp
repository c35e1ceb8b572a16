// LCS of one fixed pattern against texts fed one element at a time, with
// the length readable after every element.  Window searches compare one
// pattern with many windows of a text: the masks are built once, and a run
// over a text's prefixes (or, with the pattern reversed, its suffixes)
// yields every prefix's LCS in one pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "algorithms/common.hpp"
#include "algorithms/lcs.hpp"
#include "algorithms/pattern_mask.hpp"

namespace vantomir::algorithms {

// Pattern of 1 .. 64 elements.
template <class T>
class LcsScan64 {
 public:
  // The masks are readable for the elements of `pattern` and `text`; only
  // those may be pushed.
  LcsScan64(std::span<const T> pattern, std::span<const T> text) : live_(low_bits(pattern.size())) {
    masks_.build(pattern, text);
  }

  void reset() { state_ = ~std::uint64_t{0}; }
  void push(T value) { state_ = lcs_detail::step(state_, masks_.get(value)); }
  std::uint64_t length() const { return static_cast<std::uint64_t>(popcount64(~state_ & live_)); }

  // reset, push every element of `text`, length
  std::uint64_t run(std::span<const T> text) {
    reset();
    for (const T value : text) push(value);
    return length();
  }

 private:
  PatternMask64<T> masks_;
  std::uint64_t live_;
  std::uint64_t state_ = ~std::uint64_t{0};
};

// Pattern of any length above 0, a word of positions per block.
template <class T>
class LcsScanMulti {
 public:
  LcsScanMulti(std::span<const T> pattern, std::span<const T> /*text*/)
      : masks_(pattern),
        state_(masks_.words(), ~std::uint64_t{0}),
        last_live_(low_bits(pattern.size() - 64 * (masks_.words() - 1))) {}

  void reset() {
    for (auto& word : state_) word = ~std::uint64_t{0};
  }

  void push(T value) {
    const std::uint64_t* m = masks_.get(value);
    unsigned char carry = 0;
    for (std::size_t w = 0; w < state_.size(); ++w) {
      state_[w] = lcs_detail::step_with_carry(state_[w], m[w], carry);
    }
  }

  std::uint64_t length() const {
    std::uint64_t found = 0;
    for (std::size_t w = 0; w + 1 < state_.size(); ++w) found += popcount64(~state_[w]);
    return found + popcount64(~state_.back() & last_live_);
  }

  std::uint64_t run(std::span<const T> text) {
    reset();
    for (const T value : text) push(value);
    return length();
  }

 private:
  PatternMaskMulti<T> masks_;
  std::vector<std::uint64_t> state_;
  std::uint64_t last_live_;
};

}  // namespace vantomir::algorithms
