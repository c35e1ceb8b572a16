// Partial ratio: the best ratio between the shorter sequence and a window of
// the longer one.
//
// The window search tries, in this order, the prefixes of the longer
// sequence that are shorter than the short one, every full-length window
// from left to right, and the suffixes from the longest down; a window wins
// only with a strictly greater score.  Every scorer built on the partial
// ratio reports the best of all those windows and, for sequences of equal
// length, of both directions: the score the alignment reports.  A short
// needle is first looked for as a substring.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "algorithms/common.hpp"
#include "algorithms/lcs_scan.hpp"
#include "algorithms/window_lcs.hpp"
#include "fuzz/score.hpp"
#include "fuzz/text.hpp"
#include "parallel/interrupt.hpp"
#include "types/seq.hpp"

namespace vantomir::fuzz {

// A window's score and its half-open range in the longer sequence.
struct WindowScore {
  double score = 0.0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

namespace partial_detail {

// An upper bound of the LCS of the pattern and a sliding window: per value
// below 256 the smaller of the two counts, plus every wider element of the
// window.  A window whose bound cannot beat the best score is skipped.
template <class T>
class WindowCountBound {
 public:
  WindowCountBound(std::span<const T> pattern, std::span<const T> text) {
    // Only the entries that will be read are cleared, unless clearing them
    // one by one costs more than clearing the tables.
    if (pattern.size() + text.size() > 256) {
      std::fill(std::begin(pattern_), std::end(pattern_), std::uint32_t{0});
      std::fill(std::begin(window_), std::end(window_), std::uint32_t{0});
    } else {
      for (const T value : pattern) clear(value);
      for (const T value : text) clear(value);
    }
    for (const T value : pattern) {
      if (algorithms::fits_byte_table(value)) ++pattern_[value];
    }
  }

  // Branch-free: whether a count is below the pattern's is unpredictable.
  void add(T value) {
    if (!algorithms::fits_byte_table(value)) {
      ++bound_;
      return;
    }
    bound_ += window_[value] < pattern_[value];
    ++window_[value];
  }

  void remove(T value) {
    if (!algorithms::fits_byte_table(value)) {
      --bound_;
      return;
    }
    --window_[value];
    bound_ -= window_[value] < pattern_[value];
  }

  std::uint64_t bound() const { return bound_; }

 private:
  void clear(T value) {
    if (algorithms::fits_byte_table(value)) pattern_[value] = window_[value] = 0;
  }

  std::uint32_t pattern_[256];
  std::uint32_t window_[256];
  std::uint64_t bound_ = 0;
};

// Patterns up to this length search the full windows run by run (see
// search_windows); longer ones comb the grid.
inline constexpr std::size_t kBlockedPatternMax = 192;
inline constexpr std::size_t kBlockStep = 16;

template <class T, class Scan>
WindowScore search_windows(std::span<const T> short_seq, std::span<const T> long_seq, Scan& forward,
                           Scan& backward) {
  const std::size_t s = short_seq.size();
  const std::size_t l = long_seq.size();
  WindowScore best;

  // Prefixes shorter than the short sequence: one pass gives them all.  None
  // can score 100, since each misses an element of the short sequence.
  {
    forward.reset();
    const std::size_t last = std::min(s, l) - 1;
    for (std::size_t i = 1; i <= last; ++i) {
      forward.push(long_seq[i - 1]);
      const double score = score_from_distance(s + i - 2 * forward.length(), s + i);
      if (score > best.score) best = {score, 0, i};
    }
  }

  const std::size_t width = std::min(s, l);
  const std::size_t last_start = l >= s ? l - s : 0;
  auto try_window = [&](std::size_t start) {
    const std::uint64_t lcs = forward.run(long_seq.subspan(start, width));
    const double score = score_from_distance(s + width - 2 * lcs, s + width);
    if (score > best.score) best = {score, start, start + width};
    return score == 100.0;
  };
  if (last_start == 0) {
    if (try_window(0)) return best;
  } else {
    // The element counts bound every full window's LCS.
    std::vector<std::uint32_t> bounds(last_start + 1);
    {
      WindowCountBound<T> counts(short_seq, long_seq);
      for (std::size_t j = 0; j < width; ++j) counts.add(long_seq[j]);
      bounds[0] = static_cast<std::uint32_t>(counts.bound());
      for (std::size_t start = 1; start <= last_start; ++start) {
        counts.remove(long_seq[start - 1]);
        counts.add(long_seq[start + width - 1]);
        bounds[start] = static_cast<std::uint32_t>(counts.bound());
      }
    }
    auto score_of = [&](std::uint64_t lcs) {
      return score_from_distance(s + width - 2 * lcs, s + width);
    };
    // The least LCS whose score passes `beats` (width + 1 when none does).
    auto least_lcs = [&](auto&& beats) {
      std::uint64_t low = 0, high = width + 1;
      while (low < high) {
        const std::uint64_t mid = (low + high) / 2;
        if (beats(score_of(mid))) {
          high = mid;
        } else {
          low = mid + 1;
        }
      }
      return low;
    };
    // The window with the highest bound goes first: a high score found early
    // lets the bounds rule out most other windows.  Full windows must beat
    // the prefixes' best; among themselves the leftmost best one wins.
    const std::size_t top =
        static_cast<std::size_t>(std::max_element(bounds.begin(), bounds.end()) - bounds.begin());
    const double floor = best.score;
    const std::uint64_t above_floor = least_lcs([&](double x) { return x > floor; });
    if (bounds[top] >= above_floor) {
      WindowScore full{-1.0, 0, 0};
      std::uint64_t above_full = 0;  // a window needs this LCS to beat `full`
      std::uint64_t ties_full = 0;   // or this one, to tie it from the left
      auto consider = [&](std::size_t start, std::uint64_t lcs) {
        const double score = score_of(lcs);
        if (score > full.score || (score == full.score && start < full.start)) {
          full = {score, start, start + width};
          above_full = least_lcs([&](double x) { return x > full.score; });
          ties_full = least_lcs([&](double x) { return x >= full.score; });
        }
      };
      auto open = [&](std::size_t start) {
        const std::uint64_t bound = bounds[start];
        return start != top && bound >= above_floor &&
               (bound >= above_full || (bound >= ties_full && start < full.start));
      };
      consider(top, forward.run(long_seq.subspan(top, width)));
      // A window left of the top one has a lower bound, so a perfect top
      // window is the first perfect one.
      if (full.score < 100.0) {
        bool comb = false;
        if (s > 64 && algorithms::window_lcs_fits(s, l)) {
          // Each open window costs a word per 64 pattern elements per text
          // element; combing the whole grid costs about a quarter of a word
          // step per cell and gives every window at once.
          const std::size_t words = (s + 63) / 64;
          std::size_t open_windows = 0;
          for (std::size_t start = 0; start <= last_start && open_windows * words * 4 <= l; ++start) {
            open_windows += open(start);
          }
          comb = open_windows * words * 4 > l;
        }
        if (comb && s <= kBlockedPatternMax) {
          // A window's LCS is at most that of any run of text holding it.
          // Runs of kBlockStep starts (width + kBlockStep - 1 elements) are
          // cheap to scan, and for all but a few runs their LCS is below the
          // best window's, which rules out all of their windows at once.
          // The runs are tried from the highest LCS down, so the best
          // window is found early; ties keep the leftmost window whatever
          // the order.
          const std::size_t runs = last_start / kBlockStep + 1;
          std::vector<std::uint32_t> run_lcs(runs);
          std::vector<std::uint32_t> order(runs);
          // Every run but the last few has the full span.
          const std::size_t span = width + kBlockStep - 1;
          const std::size_t whole = l >= span ? (l - span) / kBlockStep + 1 : 0;
          const std::size_t full_runs = std::min(whole, runs);
          if (parallel::stop_requested(full_runs * span * (s / 64 + 1))) return best;
          if constexpr (requires { forward.run_strided(long_seq, kBlockStep, span, full_runs, run_lcs.data()); }) {
            forward.run_strided(long_seq, kBlockStep, span, full_runs, run_lcs.data());
          } else {
            for (std::size_t k = 0; k < full_runs; ++k) {
              run_lcs[k] = static_cast<std::uint32_t>(forward.run(long_seq.subspan(k * kBlockStep, span)));
            }
          }
          for (std::size_t k = full_runs; k < runs; ++k) {
            const std::size_t from = k * kBlockStep;
            run_lcs[k] = static_cast<std::uint32_t>(
                forward.run(long_seq.subspan(from, std::min(span, l - from))));
          }
          for (std::size_t k = 0; k < runs; ++k) order[k] = static_cast<std::uint32_t>(k);
          std::stable_sort(order.begin(), order.end(),
                           [&](std::uint32_t a, std::uint32_t b) { return run_lcs[a] > run_lcs[b]; });
          for (const std::uint32_t k : order) {
            const std::uint64_t run_bound = run_lcs[k];
            if (run_bound < above_floor || run_bound < ties_full) break;
            const std::size_t from = k * kBlockStep;
            const std::size_t to = std::min(from + kBlockStep, last_start + 1);
            for (std::size_t start = from; start < to && full.score < 100.0; ++start) {
              if (!open(start)) continue;
              if (run_bound < above_full && !(run_bound >= ties_full && start < full.start)) continue;
              if (parallel::stop_requested(width * (s / 64 + 1))) return best;
              consider(start, forward.run(long_seq.subspan(start, width)));
            }
          }
        } else if (comb) {
          std::vector<std::uint32_t> lcs;
          algorithms::window_lcs_lengths(short_seq, long_seq, width, lcs);
          if (parallel::stop_requested(0)) return best;
          for (std::size_t start = 0; start <= last_start; ++start) {
            if (start != top) consider(start, lcs[start]);
          }
        } else {
          for (std::size_t start = 0; start <= last_start && full.score < 100.0; ++start) {
            if (!open(start)) continue;
            // An interrupted call's score is never read.
            if (parallel::stop_requested(width * (s / 64 + 1))) return best;
            consider(start, forward.run(long_seq.subspan(start, width)));
          }
        }
      }
      if (full.score > floor) best = full;
      if (best.score == 100.0) return best;
    }
  }

  // Suffixes G[o..l] for o from `first` upward, read backwards from the end
  // with the reversed pattern, so one pass gives them all; the first suffix
  // in that order with the top score is the longest one.
  const std::size_t first = l >= s ? l - s + 1 : 0;
  backward.reset();
  double top = -1.0;
  std::size_t top_length = 0;
  for (std::size_t length = 1; length <= l - first; ++length) {
    backward.push(long_seq[l - length]);
    const double score = score_from_distance(s + length - 2 * backward.length(), s + length);
    if (score >= top) {
      top = score;
      top_length = length;
    }
  }
  if (top > best.score) best = {top, l - top_length, l};
  return best;
}

// Both sequences non-empty.
template <class T>
WindowScore search(std::span<const T> short_seq, std::span<const T> long_seq) {
  const std::size_t s = short_seq.size();
  if (s <= 64) {
    T reversed[64];
    for (std::size_t i = 0; i < s; ++i) reversed[i] = short_seq[s - 1 - i];
    algorithms::LcsScan64<T> forward(short_seq, long_seq);
    algorithms::LcsScan64<T> backward(std::span<const T>(reversed, s), long_seq);
    return search_windows(short_seq, long_seq, forward, backward);
  }
  const std::vector<T> reversed(short_seq.rbegin(), short_seq.rend());
  algorithms::LcsScanMulti<T> forward(short_seq, long_seq);
  algorithms::LcsScanMulti<T> backward(std::span<const T>(reversed), long_seq);
  return search_windows(short_seq, long_seq, forward, backward);
}

}  // namespace partial_detail

// The general window search: the best window of `long_seq` for `short_seq`.
template <class T>
WindowScore partial_ratio_short_long(std::span<const T> short_seq, std::span<const T> long_seq) {
  if (short_seq.empty()) return {long_seq.empty() ? 100.0 : 0.0, 0, 0};
  if (long_seq.empty()) return {};
  return partial_detail::search(short_seq, long_seq);
}

namespace partial_detail {

// Whether `needle` (1 .. 64 elements, no longer than `haystack`) occurs in
// `haystack` as a run.
template <class T>
bool occurs_in(std::span<const T> needle, std::span<const T> haystack) {
  if constexpr (sizeof(T) == 1) {
    const std::string_view n(reinterpret_cast<const char*>(needle.data()), needle.size());
    const std::string_view h(reinterpret_cast<const char*>(haystack.data()), haystack.size());
    return h.find(n) != std::string_view::npos;
  } else {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
  }
}

}  // namespace partial_detail

// The partial ratio of two sequences: the best window of the longer one for
// the shorter, and for equal lengths the better of both directions.  100
// for two empty sequences, 0 when only one is empty.
template <class T>
double partial_ratio_score(std::span<const T> a, std::span<const T> b) {
  if (a.size() > b.size()) std::swap(a, b);
  if (a.empty()) return b.empty() ? 100.0 : 0.0;
  if (a.size() <= 64 && partial_detail::occurs_in(a, b)) return 100.0;
  const double forward = partial_detail::search(a, b).score;
  if (forward == 100.0 || a.size() != b.size()) return forward;
  const double backward = partial_detail::search(b, a).score;
  return backward > forward ? backward : forward;
}

// The partial ratio of two converted sequences, at their common width.
double partial_ratio_vecs(const types::Seq& a, const types::Seq& b);
// The form WRatio calls; the same dispatch and result.
inline double partial_ratio_vecs_sc(const types::Seq& a, const types::Seq& b) {
  return partial_ratio_vecs(a, b);
}

// Byte choices of batch matching; 0.0 when either is empty.
double partial_ratio_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                           std::optional<double> cutoff);

// Two UTF-8 texts, as the token scorers compare them.
double partial_ratio_str(std::string_view a, std::string_view b);

}  // namespace vantomir::fuzz
