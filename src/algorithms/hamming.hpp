// Hamming distance: the positions where two sequences differ.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "algorithms/edit_trace.hpp"
#include "algorithms/simd_scan.hpp"

namespace vantomir::algorithms {

// Differing positions within the shorter length, plus the length difference
// (the missing positions of the shorter sequence count as differing).
template <class T>
std::uint64_t hamming_distance(std::span<const T> a, std::span<const T> b) {
  const std::size_t overlap = std::min(a.size(), b.size());
  const T* x = a.data();
  const T* y = b.data();
  std::uint64_t differing = 0;
  if constexpr (sizeof(T) <= 4) {
    differing = simd::count_differing(x, y, overlap);
  } else {
    for (std::size_t i = 0; i < overlap; ++i) differing += x[i] != y[i];
  }
  return differing + (std::max(a.size(), b.size()) - overlap);
}

// Calls emit(kind, src_pos, dest_pos), in order, for each position that
// differs: a replacement within the shorter length, then a deletion or an
// insertion for each surplus element of the longer sequence.
template <class T, class Emit>
void hamming_trace(std::span<const T> a, std::span<const T> b, Emit&& emit) {
  const std::size_t overlap = std::min(a.size(), b.size());
  for (std::size_t k = 0; k < overlap; ++k) {
    if (a[k] != b[k]) emit(EditKind::replace, k, k);
  }
  for (std::size_t i = overlap; i < a.size(); ++i) emit(EditKind::remove, i, b.size());
  for (std::size_t j = overlap; j < b.size(); ++j) emit(EditKind::insert, a.size(), j);
}

}  // namespace vantomir::algorithms
