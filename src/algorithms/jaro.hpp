// Jaro and Jaro-Winkler similarity.
//
// Each element of the first sequence, in order, takes the first unmatched
// equal element of the second within the match window.  That search is done
// on bit vectors: the positions of the element in the second sequence (its
// pattern mask) within the window, less those already taken; the lowest set
// bit is the match.  Same matches as the element-by-element scan, a word of
// positions per step.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "algorithms/common.hpp"
#include "algorithms/pattern_mask.hpp"

namespace vantomir::algorithms {

namespace jaro_detail {

// Bits lo .. hi-1 of a word, 0 <= lo < hi <= 64.
inline std::uint64_t bit_range(std::size_t lo, std::size_t hi) {
  return low_bits(hi - lo) << lo;
}

// The matched elements of `a` in order, and the matched positions of `b`
// as a bit vector (`taken`, ceil(len(b) / 64) words).
template <class T>
struct Matches {
  std::vector<T> from_a;
  std::vector<std::uint64_t> taken;
};

template <class T>
void match_single_word(std::span<const T> a, std::span<const T> b, std::size_t window,
                       Matches<T>& out) {
  PatternMask64<T> masks;
  masks.build(b, a);
  std::uint64_t taken = 0;
  const std::size_t m = b.size();
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t lo = i > window ? i - window : 0;
    if (lo >= m) break;
    const std::size_t hi = std::min(m, i + window + 1);
    const std::uint64_t free = masks.get(a[i]) & ~taken & bit_range(lo, hi);
    if (free != 0) {
      taken |= free & (~free + 1);
      out.from_a.push_back(a[i]);
    }
  }
  out.taken.assign(1, taken);
}

// Per value, the lowest position of the second sequence not yet passed by
// the search.  Occurrences of a value are taken in position order (the
// window only moves forward), so every occurrence below the cursor and
// inside the window is taken, and every occurrence from the cursor on is
// free: the first free match is the first occurrence at or after
// max(cursor, window start), found without rescanning taken words.
template <class T>
class MatchCursors {
 public:
  std::size_t& at(T value) {
    if (value < 256) return small_[static_cast<std::size_t>(value)];
    if constexpr (sizeof(T) > 1) return wide_[static_cast<std::uint64_t>(value)];
    return small_[0];  // unreachable for bytes
  }

 private:
  std::size_t small_[256] = {};
  struct Empty {};
  [[no_unique_address]] std::conditional_t<(sizeof(T) > 1),
                                           absl::flat_hash_map<std::uint64_t, std::size_t>, Empty>
      wide_;
};

template <class T>
void match_multi_word(std::span<const T> a, std::span<const T> b, std::size_t window,
                      Matches<T>& out) {
  const PatternMaskMulti<T> masks(b);
  std::vector<std::uint64_t>& taken = out.taken;
  taken.assign(masks.words(), 0);
  MatchCursors<T> cursors;
  const std::size_t m = b.size();
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t lo = i > window ? i - window : 0;
    if (lo >= m) break;
    const std::size_t hi = std::min(m, i + window + 1);
    std::size_t& cursor = cursors.at(a[i]);
    const std::size_t start = std::max(lo, cursor);
    if (start >= hi) continue;
    const std::uint64_t* positions = masks.get(a[i]);
    // No occurrence in start .. hi - 1 unless one is found below.
    std::size_t next = hi;
    for (std::size_t w = start / 64; w * 64 < hi; ++w) {
      const std::size_t from = std::max(start, w * 64) - w * 64;
      const std::size_t to = std::min(hi, w * 64 + 64) - w * 64;
      const std::uint64_t found = positions[w] & bit_range(from, to);
      if (found != 0) {
        const std::size_t k = w * 64 + static_cast<std::size_t>(__builtin_ctzll(found));
        taken[w] |= std::uint64_t{1} << (k % 64);
        out.from_a.push_back(a[i]);
        next = k + 1;
        break;
      }
    }
    cursor = next;
  }
}

}  // namespace jaro_detail

template <class T>
double jaro(std::span<const T> a, std::span<const T> b) {
  if (a.empty()) return b.empty() ? 1.0 : 0.0;
  if (b.empty()) return 0.0;
  const std::size_t longest = std::max(a.size(), b.size());
  const std::size_t window = longest / 2 > 0 ? longest / 2 - 1 : 0;

  jaro_detail::Matches<T> matches;
  matches.from_a.reserve(std::min(a.size(), b.size()));
  if (b.size() <= 64) {
    jaro_detail::match_single_word(a, b, window, matches);
  } else {
    jaro_detail::match_multi_word(a, b, window, matches);
  }
  const std::size_t m = matches.from_a.size();
  if (m == 0) return 0.0;

  // Matched elements of both sides in order; a differing pair is half a
  // transposition.
  std::size_t differing = 0;
  std::size_t r = 0;
  for (std::size_t w = 0; w < matches.taken.size(); ++w) {
    for (std::uint64_t bits = matches.taken[w]; bits != 0; bits &= bits - 1) {
      const std::size_t k = w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
      differing += matches.from_a[r++] != b[k];
    }
  }
  const double md = static_cast<double>(m);
  const double t = static_cast<double>(differing / 2);
  return ((md / static_cast<double>(a.size()) + md / static_cast<double>(b.size())) +
          (md - t) / md) /
         3.0;
}

// The Jaro similarity of one query of 1 .. 64 bytes against many byte
// texts, the query's pattern masks built once.  The scan runs along the
// text, each element taking the first unmatched equal query element in its
// window: for windows of one width on both sides that greedy order matches
// exactly the same positions as the query-ordered scan of jaro(), so the
// matched elements, the transpositions and the value are the same.
class CachedJaro {
 public:
  // `query` must outlive its use here.
  void prepare(std::span<const std::uint8_t> query) {
    query_ = query;
    masks_.build_full(query);
  }

  // jaro(query, text) and jaro_winkler(query, text, prefix_weight).
  [[gnu::noinline]] double jaro(std::span<const std::uint8_t> text) const {
    const std::size_t la = query_.size();
    const std::size_t lb = text.size();
    if (lb == 0) return 0.0;
    const std::size_t longest = std::max(la, lb);
    const std::size_t window = longest / 2 > 0 ? longest / 2 - 1 : 0;
    std::uint64_t taken = 0;
    std::uint8_t from_b[65];  // one spare: written before the count moves
    std::size_t m = 0;
    // The window of text position j is query positions
    // [j - window, j + window] within the query; it slides one position per
    // step, so its mask is kept instead of rebuilt.  (Positions past the
    // query's end have no mask bits, so the upper end needs no clipping.)
    const std::size_t stop = std::min(lb, la + window);  // first j with j - window >= la
    std::uint64_t in_window = low_bits(std::min<std::size_t>(window + 1, 64));
    for (std::size_t j = 0; j < stop; ++j) {
      // Without a branch: whether an element finds a match is as good as
      // random, and a mispredicted branch costs more than the stores.
      const std::uint64_t free = masks_.get(text[j]) & ~taken & in_window;
      taken |= free & (~free + 1);
      from_b[m] = text[j];
      m += free != 0;
      // Next: drop position j - window, add position j + window + 1.
      if (j >= window) in_window &= ~(std::uint64_t{1} << ((j - window) & 63));
      const std::size_t next = j + window + 1;
      if (next < 64) in_window |= std::uint64_t{1} << next;
    }
    if (m == 0) return 0.0;
    std::size_t differing = 0;
    std::size_t r = 0;
    for (std::uint64_t bits = taken; bits != 0; bits &= bits - 1) {
      differing += query_[static_cast<std::size_t>(__builtin_ctzll(bits))] != from_b[r++];
    }
    const double md = static_cast<double>(m);
    const double t = static_cast<double>(differing / 2);
    return ((md / static_cast<double>(la) + md / static_cast<double>(lb)) + (md - t) / md) / 3.0;
  }

  double jaro_winkler(std::span<const std::uint8_t> text, double prefix_weight) const {
    const double j = jaro(text);
    if (j < 0.7) return j;
    const std::size_t limit = std::min<std::size_t>({query_.size(), text.size(), 4});
    std::size_t prefix = 0;
    while (prefix < limit && query_[prefix] == text[prefix]) ++prefix;
    return std::min(j + (1.0 - j) * (static_cast<double>(prefix) * prefix_weight), 1.0);
  }

 private:
  std::span<const std::uint8_t> query_;
  PatternMask64<std::uint8_t> masks_;
};

// Jaro-Winkler: pairs with a Jaro similarity of at least 0.7 gain
// (1 - j) * prefix_weight per element of common prefix, counting at most
// four; capped at 1.0.  The weight is used as given, negative or not.
template <class T>
double jaro_winkler(std::span<const T> a, std::span<const T> b, double prefix_weight) {
  const double j = jaro(a, b);
  if (j < 0.7) return j;
  const std::size_t limit = std::min<std::size_t>({a.size(), b.size(), 4});
  std::size_t prefix = 0;
  while (prefix < limit && a[prefix] == b[prefix]) ++prefix;
  return std::min(j + (1.0 - j) * (static_cast<double>(prefix) * prefix_weight), 1.0);
}

}  // namespace vantomir::algorithms
