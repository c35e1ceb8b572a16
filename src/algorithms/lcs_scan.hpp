// LCS of one fixed pattern against texts fed one element at a time, with
// the length readable after every element.  Window searches compare one
// pattern with many windows of a text: the masks are built once, and a run
// over a text's prefixes (or, with the pattern reversed, its suffixes)
// yields every prefix's LCS in one pass.
#pragma once

#include <algorithm>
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
    std::uint64_t* state = state_.data();
    const std::size_t words = state_.size();
    unsigned char carry = 0;
    for (std::size_t w = 0; w < words; ++w) state[w] = lcs_detail::step_with_carry(state[w], m[w], carry);
  }

  std::uint64_t length() const {
    std::uint64_t found = 0;
    for (std::size_t w = 0; w + 1 < state_.size(); ++w) found += popcount64(~state_[w]);
    return found + popcount64(~state_.back() & last_live_);
  }

  std::uint64_t run(std::span<const T> text) {
    // Few words stay in registers through the whole run.
    switch (state_.size()) {
      case 2:
        return run_fixed<2>(text);
      case 3:
        return run_fixed<3>(text);
      case 4:
        return run_fixed<4>(text);
      default:
        reset();
        for (const T value : text) push(value);
        return length();
    }
  }

  // out[k] = run(text.subspan(k * stride, span)) for k in 0 .. count; every
  // such run lies inside `text`.  Two-word patterns run four texts at once:
  // one run is bound by the latency of its carry chain, four independent
  // ones fill the pipeline.
  template <class Out>
  void run_strided(std::span<const T> text, std::size_t stride, std::size_t span, std::size_t count,
                   Out* out) {
    std::size_t k = 0;
    if (state_.size() == 2) {
      for (; k + 4 <= count; k += 4) {
        std::uint64_t lo[4], hi[4];
        for (int r = 0; r < 4; ++r) lo[r] = hi[r] = ~std::uint64_t{0};
        const T* base = text.data() + k * stride;
        for (std::size_t j = 0; j < span; ++j) {
          for (int r = 0; r < 4; ++r) {
            const std::uint64_t* m = masks_.get(base[r * stride + j]);
            const std::uint64_t u0 = lo[r] & m[0];
            const std::uint64_t u1 = hi[r] & m[1];
            const std::uint64_t sum0 = lo[r] + u0;
            const std::uint64_t sum1 = hi[r] + u1 + (sum0 < lo[r]);
            lo[r] = sum0 | (lo[r] ^ u0);
            hi[r] = sum1 | (hi[r] ^ u1);
          }
        }
        for (int r = 0; r < 4; ++r) {
          out[k + r] = static_cast<Out>(popcount64(~lo[r]) + popcount64(~hi[r] & last_live_));
        }
      }
    }
    for (; k < count; ++k) out[k] = static_cast<Out>(run(text.subspan(k * stride, span)));
  }

 private:
  template <std::size_t N>
  std::uint64_t run_fixed(std::span<const T> text) {
    std::uint64_t state[N];
    for (auto& word : state) word = ~std::uint64_t{0};
    for (const T value : text) {
      const std::uint64_t* m = masks_.get(value);
      unsigned char carry = 0;
      for (std::size_t w = 0; w < N; ++w) state[w] = lcs_detail::step_with_carry(state[w], m[w], carry);
    }
    std::copy(state, state + N, state_.begin());
    return length();
  }

  PatternMaskMulti<T> masks_;
  std::vector<std::uint64_t> state_;
  std::uint64_t last_live_;
};

}  // namespace vantomir::algorithms
