// Prefix and postfix: the distance is what the longer input has beyond the
// common prefix (postfix: suffix), so the similarity is that common length.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "algorithms/common.hpp"
#include "distance/metric_kinds.hpp"
#include "distance/batch_metric.hpp"
#include "distance/metrics.hpp"

namespace vantomir::distance {
namespace {

// The distance is what the longer input has beyond the shared start. "flask" and "flash" share
// "flas", so the distance is 5 - 4 = 1. The third argument is ignored.
struct Prefix {
  static constexpr FixedString name{"prefix"};
  static constexpr FixedString extra_params{""};

  // Also the distance when no prefix is shared, so the distance stays between 0 and this value.
  static std::uint64_t maximum(std::size_t len1, std::size_t len2) { return std::max(len1, len2); }

  template <class T>
  static std::uint64_t distance(std::span<const T> a, std::span<const T> b, std::uint64_t) {
    return maximum(a.size(), b.size()) - algorithms::common_prefix_length(a, b);
  }
};

// The same rule as Prefix, but using the shared end. "running" and "jumping" share "ing", so the
// distance is 7 - 3 = 4.
struct Postfix {
  static constexpr FixedString name{"postfix"};
  static constexpr FixedString extra_params{""};

  static std::uint64_t maximum(std::size_t len1, std::size_t len2) { return std::max(len1, len2); }

  template <class T>
  static std::uint64_t distance(std::span<const T> a, std::span<const T> b, std::uint64_t) {
    return maximum(a.size(), b.size()) - algorithms::common_suffix_length(a, b);
  }
};

}  // namespace

// Each returns the Python function definitions that EditKinds builds from the struct's name and
// distance.
std::array<PyMethodDef*, 4> prefix_functions() { return EditKinds<Prefix>::functions(); }
std::array<PyMethodDef*, 4> postfix_functions() { return EditKinds<Postfix>::functions(); }

// Apart from the kind, the scorer's options do not apply to this metric and are not read.
frame::Result<double> score_prefix(const MetricScorer& s, const types::Seq& a,
    const types::Seq& b, std::optional<double> c) {
  return EditKinds<Prefix>::score(s.kind, a, b, c);
}

frame::Result<double> score_postfix(const MetricScorer& s, const types::Seq& a,
    const types::Seq& b, std::optional<double> c) {
  return EditKinds<Postfix>::score(s.kind, a, b, c);
}

}  // namespace vantomir::distance
