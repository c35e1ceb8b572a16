// The four kinds of a metric, derived once for every metric.
//
// An edit metric (EditKinds) supplies its name, its extra keyword-only
// parameters (as text for the signature and as C++ types), its maximum for
// the given lengths, and a bounded distance: the exact distance when it is
// at most `bound`, otherwise any value above `bound`.  It may also supply a
// check of the converted lengths that fails the call (`check`).  From that
// follow distance, similarity, normalized distance and normalized
// similarity, their missing-value results and their cutoff rules:
//
//   distance               c is the largest admissible distance; above it, c + 1
//   similarity             c is the smallest admissible similarity; below it, 0
//   normalized distance    c is the largest admissible value; above it, 1.0
//   normalized similarity  c is the smallest admissible value; below it, 0.0
//
// A similarity metric (SimilarityKinds) supplies a similarity j in 0 .. 1
// instead; both distances are then 1 - j under the normalized-distance rule
// and both similarities j under the normalized-similarity rule.
#pragma once

#include <Python.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "algorithms/common.hpp"
#include "frame/convert.hpp"
#include "frame/error.hpp"
#include "frame/fixed_string.hpp"
#include "frame/function.hpp"
#include "types/scorer_road.hpp"

namespace vantomir::distance {

using algorithms::kExceeds;
using algorithms::kUnbounded;
using frame::Error;
using frame::FixedString;
using frame::Object;
using frame::OptionalObject;
using frame::Result;

// Above this maximum, distances and their ratios are no longer exact enough
// in double precision for a bound derived from a float cutoff to be safe.
inline constexpr std::uint64_t kLargestExactMaximum = std::uint64_t{1} << 52;

// Distance bounds that decide a normalized cutoff without changing any
// result: a distance above the bound is at least a whole unit past the
// cutoff, far beyond rounding.
inline std::uint64_t bound_for_normalized_distance(double cutoff, std::uint64_t maximum) {
  if (!(cutoff >= 0.0 && cutoff < 1.0) || maximum > kLargestExactMaximum) return kUnbounded;
  return static_cast<std::uint64_t>(std::ceil(cutoff * static_cast<double>(maximum)));
}
inline std::uint64_t bound_for_normalized_similarity(double cutoff, std::uint64_t maximum) {
  if (!(cutoff > 0.0 && cutoff <= 1.0) || maximum > kLargestExactMaximum) return kUnbounded;
  return static_cast<std::uint64_t>(std::ceil((1.0 - cutoff) * static_cast<double>(maximum)));
}

// d / maximum; every distance is at most its maximum, so the ratio is at
// most 1 (the cap only guards that promise).
inline double normalized_ratio(std::uint64_t distance, std::uint64_t maximum) {
  if (maximum == 0) return 0.0;
  return std::min(static_cast<double>(distance) / static_cast<double>(maximum), 1.0);
}

template <class Metric, class... Extra>
concept HasLengthCheck = requires(std::size_t n, const Extra&... extra) {
  { Metric::check(n, n, extra...) } -> std::same_as<std::optional<Error>>;
};

// The text signature of one kind of a metric.
template <class Metric, FixedString Kind>
inline constexpr auto kind_signature = Metric::name + Kind + "(s1, s2, *, " + Metric::extra_params +
                                       "processor=None, score_cutoff=None)";

// distance, similarity, normalized distance, normalized similarity
template <class Metric, class Kinds>
std::array<PyMethodDef*, 4> kind_functions() {
  return {
      frame::function_def<kind_signature<Metric, FixedString("_distance")>, &Kinds::distance>(),
      frame::function_def<kind_signature<Metric, FixedString("_similarity")>,
                          &Kinds::similarity>(),
      frame::function_def<kind_signature<Metric, FixedString("_normalized_distance")>,
                          &Kinds::normalized_distance>(),
      frame::function_def<kind_signature<Metric, FixedString("_normalized_similarity")>,
                          &Kinds::normalized_similarity>(),
  };
}

// A metric that reads each element once says so (`reads_once`): its text
// of 2-byte characters is then read in place instead of widened first.
template <class Metric>
concept ReadsOnce = requires { requires Metric::reads_once; };

template <class Metric, class R, class Kernel>
Result<R> metric_pair(Object s1, Object s2, OptionalObject processor, R missing, Kernel&& kernel) {
  if constexpr (ReadsOnce<Metric>) {
    return types::score_pair_linear<R>(s1, s2, processor, missing, kernel);
  } else {
    return types::score_pair<R>(s1, s2, processor, missing, kernel);
  }
}

enum class MetricKind : unsigned char { distance, similarity, normalized_distance, normalized_similarity };

// The bound on the distance that decides one kind of an edit metric under
// `cutoff` (what the Python-visible kinds pass to their kernel); none when
// the value does not depend on the distance (a similarity cutoff above the
// maximum).
inline std::optional<std::uint64_t> edit_kind_bound(MetricKind kind, std::uint64_t maximum,
                                                    std::optional<double> cutoff) {
  if (!cutoff) return kUnbounded;
  switch (kind) {
    case MetricKind::distance: return static_cast<std::uint64_t>(std::max(*cutoff, 0.0));
    case MetricKind::similarity: {
      const auto whole = static_cast<std::uint64_t>(std::max(*cutoff, 0.0));
      if (whole > maximum) return std::nullopt;
      return maximum - whole;
    }
    case MetricKind::normalized_distance: return bound_for_normalized_distance(*cutoff, maximum);
    case MetricKind::normalized_similarity:
      return bound_for_normalized_similarity(*cutoff, maximum);
  }
  return kUnbounded;
}

// One kind of an edit metric from the exact distance `d` of two sequences
// whose maximum is `maximum`: what EditKinds::score returns for them (its
// bounded kernel is exact within the bound, and every value above the bound
// gives the same result as the exact one).
inline double edit_kind_value(MetricKind kind, std::uint64_t d, std::uint64_t maximum,
                              std::optional<double> cutoff) {
  switch (kind) {
    case MetricKind::distance: {
      if (!cutoff) return static_cast<double>(d);
      const auto whole = static_cast<std::uint64_t>(std::max(*cutoff, 0.0));
      return static_cast<double>(d > whole ? whole + 1 : d);
    }
    case MetricKind::similarity: {
      std::uint64_t bound = kUnbounded;
      if (cutoff) {
        const auto whole = static_cast<std::uint64_t>(std::max(*cutoff, 0.0));
        if (whole > maximum) return 0.0;
        bound = maximum - whole;
      }
      if (d > bound) return 0.0;
      return static_cast<double>(d < maximum ? maximum - d : 0);
    }
    case MetricKind::normalized_distance: {
      const std::uint64_t bound =
          cutoff ? bound_for_normalized_distance(*cutoff, maximum) : kUnbounded;
      if (d > bound) return 1.0;
      const double x = normalized_ratio(d, maximum);
      return cutoff && x > *cutoff ? 1.0 : x;
    }
    case MetricKind::normalized_similarity: {
      const std::uint64_t bound =
          cutoff ? bound_for_normalized_similarity(*cutoff, maximum) : kUnbounded;
      if (d > bound) return 0.0;
      const double y = maximum == 0 ? 1.0 : 1.0 - normalized_ratio(d, maximum);
      return cutoff && y < *cutoff ? 0.0 : y;
    }
  }
  return 0.0;
}

template <class Metric, class... Extra>
struct EditKinds {
  using IntCutoff = std::optional<std::uint64_t>;
  using FloatCutoff = std::optional<double>;

  static double normalized(std::uint64_t distance, std::uint64_t maximum) {
    return normalized_ratio(distance, maximum);
  }

  static std::optional<Error> check(std::size_t len1, std::size_t len2, const Extra&... extra) {
    if constexpr (HasLengthCheck<Metric, Extra...>) {
      return Metric::check(len1, len2, extra...);
    } else {
      return std::nullopt;
    }
  }

  // Each kind on two sequences of one width, then as a Python function.
  template <class Span>
  static Result<std::uint64_t> distance_of(Span a, Span b, const Extra&... extra,
                                           IntCutoff cutoff) {
    if (auto error = check(a.size(), b.size(), extra...)) return *std::move(error);
    const std::uint64_t bound = cutoff ? *cutoff : kUnbounded;
    const std::uint64_t d = Metric::distance(a, b, bound, extra...);
    if (cutoff && d > *cutoff) return *cutoff + 1;
    return d;
  }

  static Result<std::uint64_t> distance(Object s1, Object s2, Extra... extra,
                                        OptionalObject processor, IntCutoff cutoff) {
    return metric_pair<Metric, std::uint64_t>(
        s1, s2, processor, 0,
        [&](auto a, auto b) -> Result<std::uint64_t> { return distance_of(a, b, extra..., cutoff); });
  }

  template <class Span>
  static Result<std::uint64_t> similarity_of(Span a, Span b, const Extra&... extra,
                                             IntCutoff cutoff) {
    if (auto error = check(a.size(), b.size(), extra...)) return *std::move(error);
    const std::uint64_t maximum = Metric::maximum(a.size(), b.size(), extra...);
    if (cutoff && *cutoff > maximum) return std::uint64_t{0};
    const std::uint64_t bound = cutoff ? maximum - *cutoff : kUnbounded;
    const std::uint64_t d = Metric::distance(a, b, bound, extra...);
    if (d > bound) return std::uint64_t{0};
    return d < maximum ? maximum - d : 0;
  }

  static Result<std::uint64_t> similarity(Object s1, Object s2, Extra... extra,
                                          OptionalObject processor, IntCutoff cutoff) {
    return metric_pair<Metric, std::uint64_t>(
        s1, s2, processor, 0,
        [&](auto a, auto b) -> Result<std::uint64_t> { return similarity_of(a, b, extra..., cutoff); });
  }

  template <class Span>
  static Result<double> normalized_distance_of(Span a, Span b, const Extra&... extra,
                                               FloatCutoff cutoff) {
    if (auto error = check(a.size(), b.size(), extra...)) return *std::move(error);
    const std::uint64_t maximum = Metric::maximum(a.size(), b.size(), extra...);
    const std::uint64_t bound =
        cutoff ? bound_for_normalized_distance(*cutoff, maximum) : kUnbounded;
    const std::uint64_t d = Metric::distance(a, b, bound, extra...);
    if (d > bound) return 1.0;
    const double x = normalized(d, maximum);
    return cutoff && x > *cutoff ? 1.0 : x;
  }

  static Result<double> normalized_distance(Object s1, Object s2, Extra... extra,
                                            OptionalObject processor, FloatCutoff cutoff) {
    return metric_pair<Metric, double>(
        s1, s2, processor, 1.0,
        [&](auto a, auto b) -> Result<double> { return normalized_distance_of(a, b, extra..., cutoff); });
  }

  template <class Span>
  static Result<double> normalized_similarity_of(Span a, Span b, const Extra&... extra,
                                                 FloatCutoff cutoff) {
    if (auto error = check(a.size(), b.size(), extra...)) return *std::move(error);
    const std::uint64_t maximum = Metric::maximum(a.size(), b.size(), extra...);
    const std::uint64_t bound =
        cutoff ? bound_for_normalized_similarity(*cutoff, maximum) : kUnbounded;
    const std::uint64_t d = Metric::distance(a, b, bound, extra...);
    if (d > bound) return 0.0;
    const double y = maximum == 0 ? 1.0 : 1.0 - normalized(d, maximum);
    return cutoff && y < *cutoff ? 0.0 : y;
  }

  static Result<double> normalized_similarity(Object s1, Object s2, Extra... extra,
                                              OptionalObject processor, FloatCutoff cutoff) {
    return metric_pair<Metric, double>(
        s1, s2, processor, 0.0, [&](auto a, auto b) -> Result<double> {
          return normalized_similarity_of(a, b, extra..., cutoff);
        });
  }

  // One kind on two converted sequences, as the batch routines score a
  // pair (no missing values here; an integer kind's cutoff is a whole
  // number, given as a double).
  static Result<double> score(MetricKind kind, const types::Seq& s1, const types::Seq& s2,
                              const Extra&... extra, FloatCutoff cutoff) {
    return types::with_common_width(s1, s2, [&](auto a, auto b) -> Result<double> {
      if (auto error = check(a.size(), b.size(), extra...)) return *std::move(error);
      const std::uint64_t maximum = Metric::maximum(a.size(), b.size(), extra...);
      const std::optional<std::uint64_t> bound = edit_kind_bound(kind, maximum, cutoff);
      // No bound: the value does not depend on the distance.
      const std::uint64_t d = bound ? Metric::distance(a, b, *bound, extra...) : 0;
      return edit_kind_value(kind, d, maximum, cutoff);
    });
  }

  static std::array<PyMethodDef*, 4> functions() { return kind_functions<Metric, EditKinds>(); }
};

// One kind of a similarity metric from its similarity j in 0 .. 1, as
// SimilarityKinds::score returns it.
inline double similarity_kind_value(MetricKind kind, double j, std::optional<double> cutoff) {
  if (kind == MetricKind::distance || kind == MetricKind::normalized_distance) {
    const double x = 1.0 - j;
    return cutoff && x > *cutoff ? 1.0 : x;
  }
  return cutoff && j < *cutoff ? 0.0 : j;
}

template <class Metric, class... Extra>
struct SimilarityKinds {
  using FloatCutoff = std::optional<double>;

  static Result<double> distance(Object s1, Object s2, Extra... extra, OptionalObject processor,
                                 FloatCutoff cutoff) {
    return types::score_pair<double>(s1, s2, processor, 0.0, [&](auto a, auto b) -> double {
      const double x = 1.0 - Metric::similarity(a, b, extra...);
      return cutoff && x > *cutoff ? 1.0 : x;
    });
  }

  static Result<double> similarity(Object s1, Object s2, Extra... extra, OptionalObject processor,
                                   FloatCutoff cutoff) {
    return types::score_pair<double>(s1, s2, processor, 0.0, [&](auto a, auto b) -> double {
      const double j = Metric::similarity(a, b, extra...);
      return cutoff && j < *cutoff ? 0.0 : j;
    });
  }

  static Result<double> normalized_distance(Object s1, Object s2, Extra... extra,
                                            OptionalObject processor, FloatCutoff cutoff) {
    return types::score_pair<double>(s1, s2, processor, 1.0, [&](auto a, auto b) -> double {
      const double x = 1.0 - Metric::similarity(a, b, extra...);
      return cutoff && x > *cutoff ? 1.0 : x;
    });
  }

  static Result<double> normalized_similarity(Object s1, Object s2, Extra... extra,
                                              OptionalObject processor, FloatCutoff cutoff) {
    return types::score_pair<double>(s1, s2, processor, 0.0, [&](auto a, auto b) -> double {
      const double j = Metric::similarity(a, b, extra...);
      return cutoff && j < *cutoff ? 0.0 : j;
    });
  }

  // One kind on two converted sequences, as the batch routines score a pair.
  static Result<double> score(MetricKind kind, const types::Seq& s1, const types::Seq& s2,
                              const Extra&... extra, FloatCutoff cutoff) {
    return types::with_common_width(s1, s2, [&](auto a, auto b) -> Result<double> {
      return similarity_kind_value(kind, Metric::similarity(a, b, extra...), cutoff);
    });
  }

  static std::array<PyMethodDef*, 4> functions() {
    return kind_functions<Metric, SimilarityKinds>();
  }
};

}  // namespace vantomir::distance
