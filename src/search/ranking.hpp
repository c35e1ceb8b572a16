// Ranked lists of documents: selecting the n best of a score per document,
// and ordering candidates best first.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantomir::search {

struct Ranked {
  double score;
  std::size_t doc;
};

// Best first; NaN after every number; equal scores in their given order
// (callers pass candidates in document or rank order).
inline void sort_best_first(std::vector<Ranked>& ranked) {
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (std::isnan(a.score)) return false;
    if (std::isnan(b.score)) return true;
    return a.score > b.score;
  });
}

inline void keep_first(std::vector<Ranked>& ranked, std::uint64_t n) {
  if (n < ranked.size()) ranked.resize(static_cast<std::size_t>(n));
}

// At most this many heap entries are reserved up front.
inline constexpr std::size_t kHeapReserve = 100;
// Above this many documents a bounded heap picks the n best.
inline constexpr std::size_t kHeapDocuments = 256;

// The n best documents by `scores`, best first.  With `positive_only`, only
// scores above zero take part (which also leaves out NaN); otherwise the
// scores must not be NaN.  Among equal scores the lower document comes first.
inline std::vector<Ranked> select_top(std::span<const double> scores, std::uint64_t n,
                                      bool positive_only) {
  std::vector<Ranked> out;
  if (n == 0) return out;
  const std::size_t count = scores.size();
  const auto kept = [&](double s) { return !positive_only || s > 0.0; };
  if (count > kHeapDocuments && n < count) {
    // A min-heap of the n best so far, filled in document order; a later
    // document replaces the minimum only with a strictly greater score.
    const auto worse_on_top = [](const Ranked& a, const Ranked& b) {
      return a.score > b.score || (a.score == b.score && a.doc < b.doc);
    };
    const auto limit = static_cast<std::size_t>(n);
    out.reserve(std::min(limit, kHeapReserve));
    for (std::size_t d = 0; d < count; ++d) {
      const double s = scores[d];
      if (!kept(s)) continue;
      if (out.size() < limit) {
        out.push_back({s, d});
        std::push_heap(out.begin(), out.end(), worse_on_top);
      } else if (s > out.front().score) {
        std::pop_heap(out.begin(), out.end(), worse_on_top);
        out.back() = {s, d};
        std::push_heap(out.begin(), out.end(), worse_on_top);
      }
    }
    std::sort(out.begin(), out.end(), [](const Ranked& a, const Ranked& b) {
      return a.score > b.score || (a.score == b.score && a.doc < b.doc);
    });
    return out;
  }
  for (std::size_t d = 0; d < count; ++d) {
    if (kept(scores[d])) out.push_back({scores[d], d});
  }
  sort_best_first(out);
  keep_first(out, n);
  return out;
}

}  // namespace vantomir::search
