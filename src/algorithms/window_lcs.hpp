// LCS of one pattern against every window of one width of a text, by
// seaweed combing (Tiskin's semi-local LCS).
//
// Lay the pattern down the rows and the text along the columns of the LCS
// grid and draw one "seaweed" into every row from the left and into every
// column from the top.  Each cell takes the two seaweeds that enter it (from
// the left and from the top) and lets them cross, except in a match cell or
// when the two have crossed before; then they turn away from each other.
// Seaweeds only move right or down, and once the grid is combed the LCS of
// the pattern and any run text[j0 .. j1) is
//   (j1 - j0) - #{seaweeds entering at a column in [j0, j1) and leaving
//                 through the bottom at a column in [j0, j1)}.
// One pass of len(pattern) x len(text) cells thus answers every window at
// once, where a dynamic program per window would cost that much per window.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "algorithms/simd.hpp"

namespace vantomir::algorithms {

// Whether window_lcs_lengths takes these lengths (the seaweeds are numbered
// in 32-bit lanes).
inline bool window_lcs_fits(std::size_t pattern_length, std::size_t text_length) {
  return pattern_length + text_length < (std::size_t{1} << 31) - 1;
}

namespace window_lcs_detail {

// Codes for the combing lanes: equal elements get equal codes, and a text
// element absent from the pattern gets -1.  Byte values are their own
// codes; wider values are numbered in order of first appearance in the
// pattern (at most len(pattern) of them).
template <class L, class T>
void encode(std::span<const T> pattern, std::span<const T> text, std::vector<L>& pattern_codes,
            std::vector<L>& text_reversed) {
  const std::size_t m = pattern.size();
  const std::size_t n = text.size();
  pattern_codes.resize(m + simd::kSlack / sizeof(L));
  text_reversed.resize(n + simd::kSlack / sizeof(L));
  if constexpr (sizeof(T) == 1) {
    for (std::size_t i = 0; i < m; ++i) pattern_codes[i] = static_cast<L>(pattern[i]);
    for (std::size_t j = 0; j < n; ++j) text_reversed[n - 1 - j] = static_cast<L>(text[j]);
  } else {
    absl::flat_hash_map<T, L> codes;
    codes.reserve(m);
    for (std::size_t i = 0; i < m; ++i) {
      const auto [it, fresh] = codes.try_emplace(pattern[i], static_cast<L>(codes.size()));
      pattern_codes[i] = it->second;
    }
    for (std::size_t j = 0; j < n; ++j) {
      const auto it = codes.find(text[j]);
      text_reversed[n - 1 - j] = it == codes.end() ? L{-1} : it->second;
    }
  }
}

// down[e] for each text column e: the seaweed leaving through the bottom.
template <class L, class T>
void comb(std::span<const T> pattern, std::span<const T> text, std::vector<std::uint32_t>& down) {
  std::vector<L> pattern_codes, text_reversed;
  encode(pattern, text, pattern_codes, text_reversed);
  const std::size_t n = text.size();
  std::vector<L> down_reversed(n + simd::kSlack / sizeof(L));
  simd::comb_grid(pattern_codes.data(), pattern.size(), text_reversed.data(), n,
                  down_reversed.data());
  down.resize(n);
  for (std::size_t e = 0; e < n; ++e) down[e] = static_cast<std::uint32_t>(down_reversed[n - 1 - e]);
}

}  // namespace window_lcs_detail

// out[h] = LCS(pattern, text[h .. h + width)) for every h in
// 0 .. len(text) - width.  Needs 0 < width <= len(text), a non-empty pattern
// and window_lcs_fits.
template <class T>
void window_lcs_lengths(std::span<const T> pattern, std::span<const T> text, std::size_t width,
                        std::vector<std::uint32_t>& out) {
  const std::size_t m = pattern.size();
  const std::size_t n = text.size();
  std::vector<std::uint32_t> down;
  if (m + n < (std::size_t{1} << 15) - 1) {
    window_lcs_detail::comb<std::int16_t>(pattern, text, down);
  } else {
    window_lcs_detail::comb<std::int32_t>(pattern, text, down);
  }

  // A seaweed entering at column s and leaving the bottom at column e >= s
  // counts against the windows [h, h + width) with e - width < h <= s.
  const std::size_t windows = n - width + 1;
  std::vector<std::int32_t> starts(windows + 1, 0);
  for (std::size_t e = 0; e < n; ++e) {
    if (down[e] < m) continue;  // entered from the left
    const std::size_t s = down[e] - m;
    if (e - s >= width) continue;
    const std::size_t low = e + 1 >= width ? e + 1 - width : 0;
    const std::size_t high = std::min(s, windows - 1);
    if (low > high) continue;
    ++starts[low];
    --starts[high + 1];
  }
  out.resize(windows);
  std::int64_t running = 0;
  for (std::size_t h = 0; h < windows; ++h) {
    running += starts[h];
    out[h] = static_cast<std::uint32_t>(static_cast<std::int64_t>(width) - running);
  }
}

}  // namespace vantomir::algorithms
