// Hamming distance: the positions where two sequences differ.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vantomir::algorithms {

// Differing positions within the shorter length, plus the length difference
// (the missing positions of the shorter sequence count as differing).
template <class T>
std::uint64_t hamming_distance(std::span<const T> a, std::span<const T> b) {
  const std::size_t overlap = std::min(a.size(), b.size());
  const T* x = a.data();
  const T* y = b.data();
  // A branch-free count the compiler turns into vector compares.
  std::uint64_t differing = 0;
  for (std::size_t i = 0; i < overlap; ++i) differing += x[i] != y[i];
  return differing + (std::max(a.size(), b.size()) - overlap);
}

}  // namespace vantomir::algorithms
