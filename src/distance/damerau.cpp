// OSA and Damerau-Levenshtein: edit distances that also count the swap of
// two adjacent elements as one edit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "algorithms/damerau_levenshtein.hpp"
#include "algorithms/osa.hpp"
#include "distance/metric_kinds.hpp"
#include "distance/batch_metric.hpp"
#include "distance/metrics.hpp"

namespace vantomir::distance {
namespace {

// Metric descriptor for EditKinds: the name and empty extra_params give signatures such as
// osa_distance(s1, s2, *, processor=None, score_cutoff=None).
struct Osa {
  static constexpr FixedString name{"osa"};
  static constexpr FixedString extra_params{""};

  // Each edit costs one, and substituting the overlap then inserting or deleting the rest always
  // works, so no distance exceeds the longer length; e.g. lengths 3 and 5 give 5.
  static std::uint64_t maximum(std::size_t len1, std::size_t len2) { return std::max(len1, len2); }

  template <class T>
  static std::uint64_t distance(std::span<const T> a, std::span<const T> b, std::uint64_t bound) {
    // The bound lets the kernel stop early; EditKinds accepts any value above the bound as
    // exceeding it.
    return algorithms::osa_distance(a, b, bound);
  }
};

// Differs from Osa only in its kernel, so all four kinds and their cutoff rules come from
// EditKinds in the same way.
struct DamerauLevenshtein {
  static constexpr FixedString name{"damerau_levenshtein"};
  static constexpr FixedString extra_params{""};

  static std::uint64_t maximum(std::size_t len1, std::size_t len2) { return std::max(len1, len2); }

  template <class T>
  static std::uint64_t distance(std::span<const T> a, std::span<const T> b, std::uint64_t bound) {
    return algorithms::damerau_levenshtein_distance(a, b, bound);
  }
};

}  // namespace

// Four definitions, in the order distance, similarity, normalized distance, normalized similarity.
std::array<PyMethodDef*, 4> osa_functions() { return EditKinds<Osa>::functions(); }
std::array<PyMethodDef*, 4> damerau_levenshtein_functions() {
  return EditKinds<DamerauLevenshtein>::functions();
}

// Batch scoring of one pair: s.kind picks one of the four values, and c is the cutoff, a whole
// number given as a double for the integer kinds.
frame::Result<double> score_osa(const MetricScorer& s, const types::Seq& a,
    const types::Seq& b, std::optional<double> c) {
  return EditKinds<Osa>::score(s.kind, a, b, c);
}

frame::Result<double> score_damerau_levenshtein(const MetricScorer& s, const types::Seq& a,
    const types::Seq& b, std::optional<double> c) {
  return EditKinds<DamerauLevenshtein>::score(s.kind, a, b, c);
}

}  // namespace vantomir::distance
