// Scores on the 0 .. 100 scale from Indel distances, and the distance bound
// that decides a score cutoff before any distance is computed.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "algorithms/common.hpp"

namespace vantomir::fuzz {

using algorithms::kExceeds;
using algorithms::kUnbounded;

// The score of Indel distance `distance` between sequences of `total`
// elements together (total > 0).
inline double score_from_distance(std::uint64_t distance, std::uint64_t total) {
  return (1.0 - static_cast<double>(distance) / static_cast<double>(total)) * 100.0;
}

// Beyond this many elements neighbouring distances can share one score, and
// the search below could take long; such inputs are scored without a bound.
inline constexpr std::uint64_t kLargestBoundedTotal = std::uint64_t{1} << 52;

// The largest distance whose score still reaches `cutoff`, or kUnbounded
// when every distance does.  A cutoff above 100 admits only distance 0.
//
// floor((1 - cutoff / 100) * total) alone can land one below the answer:
// for "abc" against "abd" (distance 2 of 6) with the cutoff 200/3, the
// product rounds to 1.9999999999999996, which would reject the pair although
// its score equals the cutoff.  The estimate is therefore corrected against
// the score function itself.
inline std::uint64_t max_distance_for(double cutoff, std::uint64_t total) {
  if (!(cutoff > 0.0) || total > kLargestBoundedTotal) return kUnbounded;
  if (cutoff >= 100.0) return 0;
  const double estimate = std::floor((1.0 - cutoff / 100.0) * static_cast<double>(total));
  std::uint64_t distance = estimate <= 0.0 ? 0 : static_cast<std::uint64_t>(estimate);
  if (distance > total) distance = total;
  while (distance < total && score_from_distance(distance + 1, total) >= cutoff) ++distance;
  while (distance > 0 && score_from_distance(distance, total) < cutoff) --distance;
  return distance;
}

// The cutoff rule of every ratio scorer: a score below a given cutoff is 0.
inline double apply_cutoff(double score, std::optional<double> cutoff) {
  return cutoff && score < *cutoff ? 0.0 : score;
}

// The smallest score t with t * factor >= target: a score below it, scaled by
// `factor`, stays below `target`.  (target / factor alone may round up past
// such a score.)
inline double unscaled_cutoff(double target, double factor) {
  double t = target / factor;
  while (std::isfinite(t) && t > 0.0) {
    const double below = std::nextafter(t, 0.0);
    if (below * factor < target) break;
    t = below;
  }
  return t;
}

}  // namespace vantomir::fuzz
