/*
 * Computes WRatio of two sequences or two texts. It starts from the plain indel ratio. When the
 * lengths differ by less than a factor of 1.5 it adds the token sort and set scores; otherwise it
 * adds the partial ratio and the partial token score. Each added score is scaled down, and the
 * largest result is kept. The cutoffs handed to the token scores come from the best score so far
 * and only let them prune; the caller's cutoff is applied once, by apply_cutoff at each return.
 * wratio_bytes is the byte form for batch matching and can reuse a query cache and a precomputed
 * plain ratio.
 */
#include "fuzz/wratio.hpp"

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "fuzz/indel_score.hpp"
#include "fuzz/inputs.hpp"
#include "fuzz/partial_ratio.hpp"
#include "fuzz/score.hpp"
#include "fuzz/text.hpp"
#include "fuzz/token_cutoff.hpp"

namespace vantomir::fuzz {
namespace {

// Both lengths are non-zero here because empty inputs return earlier; lengths 10 and 4 give 2.5.
double length_ratio(std::size_t len1, std::size_t len2) {
  return static_cast<double>(std::max(len1, len2)) / static_cast<double>(std::min(len1, len2));
}

// Lengths 30 and 3 give 10, so the scale is 0.6; lengths 12 and 6 give 2, so it is 0.9; a ratio of
// exactly 8 still gets 0.9.
double partial_scale(double ratio_of_lengths) {
  return ratio_of_lengths > kLongRatio ? kLongPartialScale : kPartialScale;
}

}  // namespace

double wratio(const types::Seq& a, const types::Seq& b, std::optional<double> cutoff) {
  // The early return also keeps length_ratio from dividing by zero.
  if (a.empty() || b.empty()) return 0.0;
  const double min_score = cutoff.value_or(0.0);
  const double ratio = 100.0 * indel_normalized_sim(a, b, cutoff);
  // A perfect plain ratio cannot be beaten, so no token work is done.
  if (ratio == 100.0) return apply_cutoff(ratio, cutoff);
  const double ratio_of_lengths = length_ratio(a.size(), b.size());

  if (ratio_of_lengths < kTokenPathRatio) {
    // A token score below this, scaled, can raise the result above neither
    // the plain ratio nor the cutoff.
    const double token_cutoff = unscaled_cutoff(std::max(ratio, min_score), kTokenScale);
    // with_token_inputs hands over either text views or item spans; the branch picks the matching
    // overload, and the text one gets no cache.
    const double tokens = with_token_inputs(a, b, [&](auto, auto x, auto y) {
      std::pair<double, double> scores;
      if constexpr (std::is_same_v<decltype(x), std::string_view>) {
        scores = token_sort_and_set_cutoff(x, y, nullptr, token_cutoff);
      } else {
        scores = token_sort_and_set_cutoff(x, y, token_cutoff);
      }
      return std::max(scores.first, scores.second);
    });
    // For a token score of 90 and a plain ratio of 80 this gives max(85.5, 80) = 85.5 before the
    // cutoff rule.
    return apply_cutoff(std::max(tokens * kTokenScale, ratio), cutoff);
  }

  const double scale = partial_scale(ratio_of_lengths);
  const double best = std::max(partial_ratio_vecs_sc(a, b) * scale, ratio);
  if (best == 100.0) return apply_cutoff(best, cutoff);
  // For best 90, ratio 70, no cutoff and scale 0.9: max(90, 77.8) / 0.95 ≈ 94.7.
  const double token_cutoff = std::max(best, std::max(ratio, min_score) / scale) / kTokenScale;
  const double partial_tokens = with_token_inputs(a, b, [&](auto, auto x, auto y) {
    if constexpr (std::is_same_v<decltype(x), std::string_view>) {
      return partial_token_ratio_sc(x, y, nullptr, token_cutoff);
    } else {
      return partial_token_ratio_sc(x, y, token_cutoff);
    }
  });
  // A partial token score of 100 with scale 0.9 contributes 100 * 0.95 * 0.9 = 85.5.
  return apply_cutoff(std::max(partial_tokens * kTokenScale * scale, best), cutoff);
}

double qratio(const types::Seq& a, const types::Seq& b, std::optional<double> cutoff) {
  if (a.empty() || b.empty()) return 0.0;
  return apply_cutoff(100.0 * indel_normalized_sim(a, b, cutoff), cutoff);
}

double wratio_bytes(std::string_view query, std::string_view choice, std::optional<double> cutoff,
                    const QueryTokenCache* cache, std::optional<double> plain_ratio) {
  if (query.empty() || choice.empty()) return 0.0;
  const double min_score = cutoff.value_or(0.0);
  // A ratio supplied by the caller skips this indel pass.
  const double ratio = plain_ratio ? *plain_ratio
                                   : 100.0 * indel_normalized_sim(bytes_of(query),
                                                                  bytes_of(choice), cutoff);
  if (ratio == 100.0) return apply_cutoff(ratio, cutoff);
  // Lengths count bytes, so a multi-byte character weighs more than one.
  const double ratio_of_lengths = length_ratio(query.size(), choice.size());

  if (ratio_of_lengths < kTokenPathRatio) {
    // A token score adds at most 95, so a cutoff of 96 above a plain ratio of 80 can only give 0;
    // this returns before tokenising.
    if (min_score > kTokenCeiling && min_score > ratio) return 0.0;
    const double token_cutoff = unscaled_cutoff(std::max(ratio, min_score), kTokenScale);
    const auto [sort, set] = token_sort_and_set_cutoff(query, choice, cache, token_cutoff);
    return apply_cutoff(std::max(std::max(sort, set) * kTokenScale, ratio), cutoff);
  }

  const double scale = partial_scale(ratio_of_lengths);
  const double partial = partial_ratio_score(bytes_of(query), bytes_of(choice));
  const double best = std::max(partial * scale, ratio);
  if (best == 100.0) return apply_cutoff(best, cutoff);
  const double token_cutoff = std::max(best, std::max(ratio, min_score) / scale) / kTokenScale;
  const double partial_tokens = partial_token_ratio_sc(query, choice, cache, token_cutoff);
  return apply_cutoff(std::max(partial_tokens * kTokenScale * scale, best), cutoff);
}

}  // namespace vantomir::fuzz
