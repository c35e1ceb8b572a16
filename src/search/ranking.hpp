// Ranked lists of documents: selecting the n best of a score per document,
// and ordering candidates best first.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace vantomir::search {

// 1 / (rrf_k + rank), the sum formed exactly before the one rounding.
inline double fusion_term(std::uint64_t rrf_k, std::size_t rank) {
  const unsigned __int128 denominator = static_cast<unsigned __int128>(rrf_k) + rank;
  return 1.0 / static_cast<double>(denominator);
}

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

// The n best of the candidates offered in document order, best first; among
// equal scores the lower document first.  The corpus size picks the method:
// a bounded heap for corpora above kHeapDocuments when n is smaller than the
// corpus, a full sort otherwise (both give the same list).  Scores must not
// be NaN.
class TopN {
 public:
  TopN(std::uint64_t n, std::size_t corpus_size)
      : limit_(n), bounded_(corpus_size > kHeapDocuments && n < corpus_size) {
    if (bounded_) kept_.reserve(std::min(static_cast<std::size_t>(n), kHeapReserve));
  }

  void offer(std::size_t doc, double score) {
    if (limit_ == 0) return;
    if (!bounded_) {
      kept_.push_back({score, doc});
    } else if (kept_.size() < limit_) {
      kept_.push_back({score, doc});
      std::push_heap(kept_.begin(), kept_.end(), better);
    } else if (score > kept_.front().score) {
      // A later document replaces the minimum only with a strictly greater
      // score.
      std::pop_heap(kept_.begin(), kept_.end(), better);
      kept_.back() = {score, doc};
      std::push_heap(kept_.begin(), kept_.end(), better);
    }
  }

  std::vector<Ranked> take() && {
    if (bounded_) {
      std::sort(kept_.begin(), kept_.end(), better);
    } else {
      sort_best_first(kept_);
      keep_first(kept_, limit_);
    }
    return std::move(kept_);
  }

 private:
  static bool better(const Ranked& a, const Ranked& b) {
    return a.score > b.score || (a.score == b.score && a.doc < b.doc);
  }

  std::uint64_t limit_;
  bool bounded_;
  std::vector<Ranked> kept_;
};

// The n best of one score per document; with `positive_only` only scores
// above zero take part (which also leaves out NaN).
inline std::vector<Ranked> select_top(std::span<const double> scores, std::uint64_t n,
                                      bool positive_only) {
  TopN top(n, scores.size());
  if (n == 0) return {};
  for (std::size_t d = 0; d < scores.size(); ++d) {
    if (!positive_only || scores[d] > 0.0) top.offer(d, scores[d]);
  }
  return std::move(top).take();
}

}  // namespace vantomir::search
