// Indel and LCS: both read the longest common subsequence.
#include <algorithm>
#include <span>

#include "algorithms/indel.hpp"
#include "algorithms/lcs.hpp"
#include "distance/metric_kinds.hpp"
#include "distance/batch_metric.hpp"
#include "distance/metrics.hpp"

namespace vantomir::distance {
namespace {

// Only insertions and deletions count, each as one edit.
struct Indel {
  static constexpr FixedString name{"indel"};
  static constexpr FixedString extra_params{""};

  // Deleting all of one input and inserting all of the other costs len1 + len2, the most possible;
  // e.g. 3 and 5 give 8.
  static std::uint64_t maximum(std::size_t len1, std::size_t len2) { return len1 + len2; }

  template <class T>
  static std::uint64_t distance(std::span<const T> a, std::span<const T> b, std::uint64_t bound) {
    return algorithms::indel_distance(a, b, bound);
  }
};

// LCS distance: max(len1, len2) - LCS.
struct LcsSeq {
  static constexpr FixedString name{"lcs_seq"};
  static constexpr FixedString extra_params{""};

  static std::uint64_t maximum(std::size_t len1, std::size_t len2) { return std::max(len1, len2); }

  template <class T>
  static std::uint64_t distance(std::span<const T> a, std::span<const T> b, std::uint64_t bound) {
    const std::uint64_t longest = maximum(a.size(), b.size());
    // A bound of at least the longer length admits every distance, so the exact LCS is taken with
    // no bound.
    if (bound >= longest) return longest - algorithms::lcs_seq_similarity(a, b);
    // A distance within the bound needs an LCS of at least `need`, which is
    // an Indel distance of at most len1 + len2 - 2 * need.
    const std::uint64_t need = longest - bound;
    // The LCS can never exceed the shorter length, so needing more already proves the distance is
    // over the bound; e.g. lengths 4 and 10 with bound 3 need 7 > 4.
    if (need > std::min(a.size(), b.size())) return kExceeds;
    const std::uint64_t total = a.size() + b.size();
    // E.g. lengths 4 and 6 with bound 2: longest 6, need 4, total 10, so the Indel kernel gets
    // bound 10 - 8 = 2.
    const std::uint64_t indel = algorithms::indel_distance(a, b, total - 2 * need);
    // An Indel distance over its bound means the LCS is below need, so the LCS distance is over
    // the bound as well.
    if (indel == kExceeds) return kExceeds;
    // Indel distance is total - 2 * LCS; in the example an Indel result of 2 gives LCS (10 - 2) /
    // 2 = 4 and distance 6 - 4 = 2.
    return longest - (total - indel) / 2;
  }
};

}  // namespace

// Both metrics share the four-kind layout; they differ only in maximum and kernel.
std::array<PyMethodDef*, 4> indel_functions() { return EditKinds<Indel>::functions(); }
std::array<PyMethodDef*, 4> lcs_seq_functions() { return EditKinds<LcsSeq>::functions(); }

frame::Result<double> score_indel(const MetricScorer& s, const types::Seq& a,
    const types::Seq& b, std::optional<double> c) {
  return EditKinds<Indel>::score(s.kind, a, b, c);
}

frame::Result<double> score_lcs_seq(const MetricScorer& s, const types::Seq& a,
    const types::Seq& b, std::optional<double> c) {
  return EditKinds<LcsSeq>::score(s.kind, a, b, c);
}

}  // namespace vantomir::distance
