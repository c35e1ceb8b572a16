// N-gram overlap: the size of the multiset intersection of the n-grams (runs
// of n consecutive elements) of two sequences.
//
// The n-grams of the shorter sequence are counted in a hash map; the other
// sequence's n-grams then take from those counts one at a time, which adds
// up to the sum, over the shared n-grams, of the smaller of the two counts.
// An n-gram that fits in 64 bits is its own key; a longer one is keyed by
// where it starts in its sequence, hashed and compared as its elements, so
// no n-gram is ever copied.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vantomir::algorithms {

namespace ngram_detail {

// Runs of n elements packed into one 64-bit word (n * width <= 64 bits),
// rolled along the sequence.
template <class T, class F>
void for_each_packed(std::span<const T> s, std::size_t n, F&& f) {
  if constexpr (sizeof(T) == 8) {
    for (const T x : s) f(static_cast<std::uint64_t>(x));
  } else {
    constexpr unsigned kBits = 8 * sizeof(T);
    const std::uint64_t mask =
        n * kBits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (n * kBits)) - 1;
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      key = ((key << kBits) | s[i]) & mask;
      if (i + 1 >= n) f(key);
    }
  }
}

template <class T>
std::uint64_t packed_overlap(std::span<const T> shorter, std::span<const T> longer, std::size_t n) {
  absl::flat_hash_map<std::uint64_t, std::uint64_t> counts;
  counts.reserve(shorter.size() - n + 1);
  for_each_packed(shorter, n, [&](std::uint64_t key) { ++counts[key]; });
  std::uint64_t shared = 0;
  for_each_packed(longer, n, [&](std::uint64_t key) {
    const auto it = counts.find(key);
    if (it != counts.end() && it->second != 0) {
      --it->second;
      ++shared;
    }
  });
  return shared;
}

// An n-gram too long to pack: its first element; the map's functors know n.
template <class T>
struct GramAt {
  const T* start;
};

template <class T>
struct GramHash {
  std::size_t bytes;
  std::size_t operator()(GramAt<T> g) const {
    return absl::Hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(g.start), bytes));
  }
};

template <class T>
struct GramEq {
  std::size_t bytes;
  bool operator()(GramAt<T> x, GramAt<T> y) const {
    return std::memcmp(x.start, y.start, bytes) == 0;
  }
};

template <class T>
std::uint64_t viewed_overlap(std::span<const T> shorter, std::span<const T> longer, std::size_t n) {
  const std::size_t bytes = n * sizeof(T);
  absl::flat_hash_map<GramAt<T>, std::uint64_t, GramHash<T>, GramEq<T>> counts(
      shorter.size() - n + 1, GramHash<T>{bytes}, GramEq<T>{bytes});
  for (std::size_t i = 0; i + n <= shorter.size(); ++i) ++counts[GramAt<T>{shorter.data() + i}];
  std::uint64_t shared = 0;
  for (std::size_t i = 0; i + n <= longer.size(); ++i) {
    const auto it = counts.find(GramAt<T>{longer.data() + i});
    if (it != counts.end() && it->second != 0) {
      --it->second;
      ++shared;
    }
  }
  return shared;
}

}  // namespace ngram_detail

// The n-grams of a byte sequence (n in 1 .. 8) packed into words, sorted:
// two such lists give the multiset intersection by one merge.
inline void sorted_packed_grams(std::span<const std::uint8_t> s, std::size_t n,
                                std::vector<std::uint64_t>& out) {
  const std::size_t first = out.size();
  ngram_detail::for_each_packed(s, n, [&](std::uint64_t key) { out.push_back(key); });
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
}

inline std::uint64_t sorted_overlap(std::span<const std::uint64_t> a,
                                    std::span<const std::uint64_t> b) {
  std::uint64_t shared = 0;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++shared;
      ++i;
      ++j;
    }
  }
  return shared;
}

// The multiset intersection of the n-grams of `a` and `b`; n >= 1 and both
// sequences at least n long.
template <class T>
std::uint64_t ngram_overlap(std::span<const T> a, std::span<const T> b, std::size_t n) {
  if (b.size() < a.size()) std::swap(a, b);
  if (n * sizeof(T) <= 8) return ngram_detail::packed_overlap(a, b, n);
  return ngram_detail::viewed_overlap(a, b, n);
}

}  // namespace vantomir::algorithms
