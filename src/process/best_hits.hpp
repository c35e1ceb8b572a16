// The accepted results of a scan and the order they are returned in.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace vantomir::process {

struct Hit {
  double score = 0.0;
  std::size_t index = 0;
};

// Best first: the higher score, then the earlier index (so equal scores
// keep the enumeration order); a NaN score (only a caller's scorer returns
// one) after every number.
inline bool better(double score_a, std::size_t index_a, double score_b, std::size_t index_b) {
  const bool nan_a = std::isnan(score_a);
  const bool nan_b = std::isnan(score_b);
  if (nan_a != nan_b) return nan_b;
  if (!nan_a && score_a != score_b) return score_a > score_b;
  return index_a < index_b;
}

template <class H>
bool better_hit(const H& a, const H& b) {
  return better(a.score, a.index, b.score, b.index);
}

inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
// No ratio scores higher.
inline constexpr double kTopScore = 100.0;

// Puts `hits` best first and keeps the first `limit`.
template <class H>
void rank(std::vector<H>& hits, std::size_t limit) {
  if (limit < hits.size()) {
    std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(limit), hits.end(),
                      better_hit<H>);
    hits.resize(limit);
  } else {
    std::sort(hits.begin(), hits.end(), better_hit<H>);
  }
}

// Collects the hits of a scan in index order, keeping only the `limit`
// best when that is few.  Its cutoff rises to the worst score kept once
// `limit` hits are in, so that later elements are scored against the score
// they have to beat: an element scoring below it could not be kept, and one
// scoring the same comes later and loses the tie.
class BestHits {
 public:
  BestHits(std::size_t limit, double floor)
      : limit_(limit), floor_(floor), bounded_(limit <= kMostKept) {}

  // Whether a scan keeping `limit` hits can be settled() at all.
  static constexpr bool can_settle(std::size_t limit) { return limit > 0 && limit <= kMostKept; }

  // The cutoff to score the next element with.
  double cutoff() const { return full() ? hits_.front().score : floor_; }

  // No later element can be kept: every kept score is the highest there is.
  bool settled() const { return full() && hits_.front().score >= kTopScore; }

  // `score` as returned with cutoff() applied.
  void offer(double score, std::size_t index) {
    if (!(score >= floor_)) return;
    if (!bounded_) {
      hits_.push_back({score, index});
      return;
    }
    if (limit_ == 0) return;
    if (hits_.size() < limit_) {
      hits_.push_back({score, index});
      std::push_heap(hits_.begin(), hits_.end(), better_hit<Hit>);
      return;
    }
    if (!better(score, index, hits_.front().score, hits_.front().index)) return;
    std::pop_heap(hits_.begin(), hits_.end(), better_hit<Hit>);
    hits_.back() = {score, index};
    std::push_heap(hits_.begin(), hits_.end(), better_hit<Hit>);
  }

  std::vector<Hit>& hits() { return hits_; }

  // `limit` hits are kept (never, when there is no small limit).
  bool full() const { return bounded_ && limit_ > 0 && hits_.size() == limit_; }

 private:
  // Above this a heap costs more than it saves.
  static constexpr std::size_t kMostKept = 4096;

  std::size_t limit_;
  double floor_;
  bool bounded_;
  std::vector<Hit> hits_;  // a heap, worst on top, while bounded
};

}  // namespace vantomir::process
