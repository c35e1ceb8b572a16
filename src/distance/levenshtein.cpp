// Levenshtein distance, optionally weighted.
//
// Large weights: every value a call can produce is at most the metric's
// maximum for the given lengths (the cost of deleting and inserting
// everything, or of substituting the overlap and deleting or inserting the
// rest).  When that maximum does not fit in 64 bits the call raises
// OverflowError, in every kind, rather than return a number that has
// wrapped around or been clipped.  Below it, the kernels are exact: the
// weighted dynamic program saturates its intermediate cells, and the
// distance it reports never exceeds the maximum.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "algorithms/levenshtein.hpp"
#include "distance/metric_kinds.hpp"
#include "distance/batch_metric.hpp"
#include "distance/metrics.hpp"

namespace vantomir::distance {
namespace {

using OptionalWeights = std::optional<frame::Weights>;

algorithms::LevenshteinWeights weights_of(const OptionalWeights& weights) {
  if (!weights) return {};
  return {(*weights)[0], (*weights)[1], (*weights)[2]};
}

unsigned __int128 exact_maximum(std::size_t len1, std::size_t len2,
                                const algorithms::LevenshteinWeights& w) {
  using Wide = unsigned __int128;
  const Wide everything = Wide{w.deletion} * len1 + Wide{w.insertion} * len2;
  const Wide overlap = len1 >= len2
                          ? Wide{w.substitution} * len2 + Wide{w.deletion} * (len1 - len2)
                          : Wide{w.substitution} * len1 + Wide{w.insertion} * (len2 - len1);
  return std::min(everything, overlap);
}

struct Levenshtein {
  static constexpr FixedString name{"levenshtein"};
  static constexpr FixedString extra_params{"weights=None, "};

  static std::optional<Error> check(std::size_t len1, std::size_t len2,
                                    const OptionalWeights& weights) {
    if (!weights) return std::nullopt;
    const unsigned __int128 maximum = exact_maximum(len1, len2, weights_of(weights));
    if (maximum > std::numeric_limits<std::uint64_t>::max()) {
      return Error::overflow(
          "weights too large: the levenshtein distance of sequences of these lengths may not fit "
          "in 64 bits");
    }
    return std::nullopt;
  }

  static std::uint64_t maximum(std::size_t len1, std::size_t len2, const OptionalWeights& weights) {
    return static_cast<std::uint64_t>(exact_maximum(len1, len2, weights_of(weights)));
  }

  template <class T>
  static std::uint64_t distance(std::span<const T> a, std::span<const T> b, std::uint64_t bound,
                                const OptionalWeights& weights) {
    return algorithms::levenshtein(a, b, weights_of(weights), bound);
  }
};

}  // namespace

std::array<PyMethodDef*, 4> levenshtein_functions() {
  return EditKinds<Levenshtein, OptionalWeights>::functions();
}

frame::Result<double> score_levenshtein(const MetricScorer& s, const types::Seq& a,
    const types::Seq& b, std::optional<double> c) {
  return EditKinds<Levenshtein, OptionalWeights>::score(s.kind, a, b, s.weights, c);
}

frame::Result<std::uint64_t> levenshtein_maximum(const std::optional<frame::Weights>& weights,
                                                 std::size_t len1, std::size_t len2) {
  if (auto error = Levenshtein::check(len1, len2, weights)) return *std::move(error);
  return Levenshtein::maximum(len1, len2, weights);
}

}  // namespace vantomir::distance
