// The four kinds of an edit metric, derived once for every metric.
//
// A metric supplies its name, its extra keyword-only parameters (as text for
// the signature and as C++ types), its maximum for the given lengths, and a
// bounded distance: the exact distance when it is at most `bound`, otherwise
// any value above `bound`.  From that follow distance, similarity,
// normalized distance and normalized similarity, their missing-value results
// and their cutoff rules:
//
//   distance               c is the largest admissible distance; above it, c + 1
//   similarity             c is the smallest admissible similarity; below it, 0
//   normalized distance    c is the largest admissible value; above it, 1.0
//   normalized similarity  c is the smallest admissible value; below it, 0.0
#pragma once

#include <Python.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "algorithms/common.hpp"
#include "frame/convert.hpp"
#include "frame/fixed_string.hpp"
#include "frame/function.hpp"
#include "types/scorer_road.hpp"

namespace vantomir::distance {

using algorithms::kExceeds;
using algorithms::kUnbounded;
using frame::FixedString;
using frame::Object;
using frame::OptionalObject;
using frame::Result;

// Distance bounds that decide a normalized cutoff without changing any
// result: a distance above the bound is at least a whole unit past the
// cutoff, far beyond rounding.
inline std::uint64_t bound_for_normalized_distance(double cutoff, std::uint64_t maximum) {
  if (!(cutoff >= 0.0 && cutoff < 1.0)) return kUnbounded;
  return static_cast<std::uint64_t>(std::ceil(cutoff * static_cast<double>(maximum)));
}
inline std::uint64_t bound_for_normalized_similarity(double cutoff, std::uint64_t maximum) {
  if (!(cutoff > 0.0 && cutoff <= 1.0)) return kUnbounded;
  return static_cast<std::uint64_t>(std::ceil((1.0 - cutoff) * static_cast<double>(maximum)));
}

template <class Metric, class... Extra>
struct EditKinds {
  using IntCutoff = std::optional<std::uint64_t>;
  using FloatCutoff = std::optional<double>;

  static double normalized(std::uint64_t distance, std::uint64_t maximum) {
    return maximum == 0 ? 0.0 : static_cast<double>(distance) / static_cast<double>(maximum);
  }

  static Result<std::uint64_t> distance(Object s1, Object s2, Extra... extra,
                                        OptionalObject processor, IntCutoff cutoff) {
    return types::score_pair<std::uint64_t>(
        s1, s2, processor, 0, [&](auto a, auto b) -> std::uint64_t {
          const std::uint64_t bound = cutoff ? *cutoff : kUnbounded;
          const std::uint64_t d = Metric::distance(a, b, bound, extra...);
          if (cutoff && d > *cutoff) return *cutoff + 1;
          return d;
        });
  }

  static Result<std::uint64_t> similarity(Object s1, Object s2, Extra... extra,
                                          OptionalObject processor, IntCutoff cutoff) {
    return types::score_pair<std::uint64_t>(
        s1, s2, processor, 0, [&](auto a, auto b) -> std::uint64_t {
          const std::uint64_t maximum = Metric::maximum(a.size(), b.size(), extra...);
          if (cutoff && *cutoff > maximum) return 0;
          const std::uint64_t bound = cutoff ? maximum - *cutoff : kUnbounded;
          const std::uint64_t d = Metric::distance(a, b, bound, extra...);
          if (d > bound) return 0;
          return d < maximum ? maximum - d : 0;
        });
  }

  static Result<double> normalized_distance(Object s1, Object s2, Extra... extra,
                                            OptionalObject processor, FloatCutoff cutoff) {
    return types::score_pair<double>(s1, s2, processor, 1.0, [&](auto a, auto b) -> double {
      const std::uint64_t maximum = Metric::maximum(a.size(), b.size(), extra...);
      const std::uint64_t bound =
          cutoff ? bound_for_normalized_distance(*cutoff, maximum) : kUnbounded;
      const std::uint64_t d = Metric::distance(a, b, bound, extra...);
      if (d > bound) return 1.0;
      const double x = normalized(d, maximum);
      return cutoff && x > *cutoff ? 1.0 : x;
    });
  }

  static Result<double> normalized_similarity(Object s1, Object s2, Extra... extra,
                                              OptionalObject processor, FloatCutoff cutoff) {
    return types::score_pair<double>(s1, s2, processor, 0.0, [&](auto a, auto b) -> double {
      const std::uint64_t maximum = Metric::maximum(a.size(), b.size(), extra...);
      const std::uint64_t bound =
          cutoff ? bound_for_normalized_similarity(*cutoff, maximum) : kUnbounded;
      const std::uint64_t d = Metric::distance(a, b, bound, extra...);
      if (d > bound) return 0.0;
      const double y = maximum == 0 ? 1.0 : 1.0 - normalized(d, maximum);
      return cutoff && y < *cutoff ? 0.0 : y;
    });
  }

  template <FixedString Kind>
  static constexpr auto signature = Metric::name + Kind + "(s1, s2, *, " + Metric::extra_params +
                                    "processor=None, score_cutoff=None)";

  // distance, similarity, normalized distance, normalized similarity
  static std::array<PyMethodDef*, 4> functions() {
    return {
        frame::function_def<signature<FixedString("_distance")>, &distance>(),
        frame::function_def<signature<FixedString("_similarity")>, &similarity>(),
        frame::function_def<signature<FixedString("_normalized_distance")>,
                            &normalized_distance>(),
        frame::function_def<signature<FixedString("_normalized_similarity")>,
                            &normalized_similarity>(),
    };
  }
};

}  // namespace vantomir::distance
