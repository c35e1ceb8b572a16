// LCS lengths of several short byte patterns against one text at once: one
// AVX2 lane per pattern, the bit-parallel recurrence of lcs.hpp run in every
// lane side by side (a lane's addition never carries into the next).
//
// A block holds up to kLanes patterns of at most W bytes (W = 8, 16, 32 or
// 64 bits per lane); each text element costs one table load and four vector
// operations for the whole block.  Callers check has_avx2() first.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace vantomir::algorithms {

inline bool has_avx2() { return __builtin_cpu_supports("avx2"); }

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

  LcsLanes() { std::memset(masks_, 0, sizeof masks_); }

  // Puts `pattern` (1 .. W bytes) in lane `lane`.
  void set(std::size_t lane, std::span<const std::uint8_t> pattern) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      masks_[pattern[i]][lane] |= static_cast<Lane>(Lane{1} << i);
    }
    live_[lane] = pattern.size() >= W ? static_cast<Lane>(~Lane{0})
                                      : static_cast<Lane>((Lane{1} << pattern.size()) - 1);
  }

  // The LCS length of every lane's pattern and `text`, into out[0 .. kLanes).
  __attribute__((target("avx2"))) void lcs(std::span<const std::uint8_t> text,
                                           std::uint32_t* out) const {
    __m256i s = _mm256_set1_epi32(-1);
    for (const std::uint8_t c : text) {
      const __m256i m = _mm256_load_si256(reinterpret_cast<const __m256i*>(masks_[c]));
      const __m256i u = _mm256_and_si256(s, m);
      s = _mm256_or_si256(add(s, u), _mm256_andnot_si256(m, s));
    }
    const __m256i live = _mm256_load_si256(reinterpret_cast<const __m256i*>(live_));
    alignas(32) Lane found[kLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(found), _mm256_andnot_si256(s, live));
    for (std::size_t k = 0; k < kLanes; ++k) {
      out[k] = static_cast<std::uint32_t>(__builtin_popcountll(found[k]));
    }
  }

 private:
  __attribute__((target("avx2"))) static __m256i add(__m256i a, __m256i b) {
    if constexpr (W == 8) return _mm256_add_epi8(a, b);
    if constexpr (W == 16) return _mm256_add_epi16(a, b);
    if constexpr (W == 32) return _mm256_add_epi32(a, b);
    if constexpr (W == 64) return _mm256_add_epi64(a, b);
  }

  alignas(32) Lane masks_[256][kLanes];
  alignas(32) Lane live_[kLanes] = {};
};

}  // namespace vantomir::algorithms
