// Jaro and Jaro-Winkler: similarities in 0 .. 1.
#include <span>

#include "algorithms/jaro.hpp"
#include "distance/metric_kinds.hpp"
#include "distance/batch_metric.hpp"
#include "distance/metrics.hpp"

namespace vantomir::distance {
namespace {

// Supplies a similarity rather than a distance, so SimilarityKinds derives both distances as 1 - j
// and uses no maximum or bound.
struct Jaro {
  static constexpr FixedString name{"jaro"};
  static constexpr FixedString extra_params{""};

  template <class T>
  static double similarity(std::span<const T> a, std::span<const T> b) {
    return algorithms::jaro(a, b);
  }
};

// prefix_weight=0.1 appears in the signature text; the double of SimilarityKinds<JaroWinkler,
// double> carries the value to similarity.
struct JaroWinkler {
  static constexpr FixedString name{"jaro_winkler"};
  static constexpr FixedString extra_params{"prefix_weight=0.1, "};

  template <class T>
  static double similarity(std::span<const T> a, std::span<const T> b, double prefix_weight) {
    return algorithms::jaro_winkler(a, b, prefix_weight);
  }
};

}  // namespace

// No extra parameter, so SimilarityKinds gets an empty Extra pack.
std::array<PyMethodDef*, 4> jaro_functions() { return SimilarityKinds<Jaro>::functions(); }
std::array<PyMethodDef*, 4> jaro_winkler_functions() {
  return SimilarityKinds<JaroWinkler, double>::functions();
}

frame::Result<double> score_jaro(const MetricScorer& s, const types::Seq& a,
    const types::Seq& b, std::optional<double> c) {
  return SimilarityKinds<Jaro>::score(s.kind, a, b, c);
}

frame::Result<double> score_jaro_winkler(const MetricScorer& s, const types::Seq& a,
    const types::Seq& b, std::optional<double> c) {
  // s.prefix_weight goes in the extra slot before c; distance kinds return 1 - j, set to 1.0 above
  // c, and similarity kinds return j, set to 0.0 below c.
  return SimilarityKinds<JaroWinkler, double>::score(s.kind, a, b, s.prefix_weight, c);
}

}  // namespace vantomir::distance
