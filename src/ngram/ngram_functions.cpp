// jaccard and sorensen_dice: the overlap of the two sequences' n-gram
// multisets, against their union or their combined size.
#include <cstdint>
#include <optional>

#include "algorithms/ngram.hpp"
#include "frame/convert.hpp"
#include "frame/fixed_string.hpp"
#include "frame/function.hpp"
#include "distance/batch_metric.hpp"
#include "ngram/ngram.hpp"
#include "types/scorer_road.hpp"

namespace vantomir::ngram {
namespace {

using frame::FixedString;
using frame::Object;
using frame::OptionalObject;
using frame::Result;
using Cutoff = std::optional<double>;

// The two overlap measures: Jaccard divides the shared n-grams by their union, Sørensen–Dice
// divides twice the shared count by the total count.
enum class Measure { jaccard, sorensen_dice };

// The measure of sequences of len1 and len2 elements whose n-grams share
// `overlap()` (asked only when needed).
template <class Overlap>
double measure_of(Measure m, std::uint64_t len1, std::uint64_t len2, std::uint64_t n,
                  Overlap&& overlap) {
  // Two empty sequences count as identical.
  if (len1 == 0 && len2 == 0) return 1.0;
  // Otherwise a side too short to hold one n-gram scores 0: with n = 2, "a" against "ab" gives
  // 0.0.
  if (len1 < n || len2 < n) return 0.0;
  // Both hold at least n elements, so the count of n-gram positions
  // is exact (and for n = 0, where nothing is shared, still positive).
  const std::uint64_t total = len1 + len2 - 2 * n + 2;
  // For n = 0 the overlap is not asked for, and the value is 0.
  const std::uint64_t shared = n == 0 ? 0 : overlap();
  if (m == Measure::jaccard) {
    // With len1 = 4, len2 = 5 and n = 2 there are 3 + 4 = 7 n-grams; 2 shared give Jaccard 2 / (7
    // - 2) = 0.4.
    return static_cast<double>(shared) / static_cast<double>(total - shared);
  }
  // With the same numbers, Sørensen–Dice gives 2 * 2 / 7, about 0.571.
  return 2.0 * static_cast<double>(shared) / static_cast<double>(total);
}

// Binds the measure to two sequences, computing their overlap with `algorithms::ngram_overlap`
// only when `measure_of` needs it.
template <Measure M, class Span>
double measure(Span a, Span b, std::uint64_t n) {
  return measure_of(M, a.size(), b.size(), n, [&] { return algorithms::ngram_overlap(a, b, n); });
}

// The Python-facing scorer: the two objects go through `types::score_pair_without_missing_test`
// with the processor, and the measure is applied to the resulting sequences.
template <Measure M>
Result<double> score(Object s1, Object s2, std::uint64_t n, OptionalObject processor,
                     Cutoff cutoff) {
  const double value = VANTOMIR_TRY(types::score_pair_without_missing_test<double>(
      s1, s2, processor, [n](auto a, auto b) -> double { return measure<M>(a, b, n); }));
  // A value below the cutoff becomes 0.0; a value equal to it is kept.
  return cutoff && value < *cutoff ? 0.0 : value;
}

}  // namespace

// Registers the functions in array order and stops at the first failure, returning its status; any
// function added before the failure stays on the module.
frame::Status register_ngram(PyObject* module) {
  PyMethodDef* const defs[] = {
      frame::function_def<FixedString("sorensen_dice(s1, s2, *, n=2, processor=None, "
                                      "score_cutoff=None)"),
                          &score<Measure::sorensen_dice>>(),
      frame::function_def<FixedString("jaccard(s1, s2, *, n=2, processor=None, "
                                      "score_cutoff=None)"),
                          &score<Measure::jaccard>>(),
  };
  for (PyMethodDef* def : defs) {
    if (frame::Status status = frame::add_function(module, def); !status) return status;
  }
  return frame::Ok{};
}

}  // namespace vantomir::ngram

namespace vantomir::distance {

// Any metric other than jaccard is scored as Sørensen–Dice. Both sequences are handed to the
// measure at one common element width.
frame::Result<double> score_ngram(const MetricScorer& s, const types::Seq& a, const types::Seq& b,
                                  std::optional<double> cutoff) {
  return types::with_common_width(a, b, [&](auto x, auto y) -> frame::Result<double> {
    const double value = s.metric == MetricName::jaccard
                             ? ngram::measure<ngram::Measure::jaccard>(x, y, s.n)
                             : ngram::measure<ngram::Measure::sorensen_dice>(x, y, s.n);
    return cutoff && value < *cutoff ? 0.0 : value;
  });
}

// Computes the measure from the two lengths and an already known shared count, without touching
// the sequences; the cutoff rule matches `score`.
double ngram_value(const MetricScorer& s, std::size_t len1, std::size_t len2,
                   std::uint64_t shared, std::optional<double> cutoff) {
  const double value =
      ngram::measure_of(s.metric == MetricName::jaccard ? ngram::Measure::jaccard
                                                         : ngram::Measure::sorensen_dice,
                        len1, len2, s.n, [&] { return shared; });
  return cutoff && value < *cutoff ? 0.0 : value;
}

}  // namespace vantomir::distance
