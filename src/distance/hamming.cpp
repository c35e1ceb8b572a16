// Hamming distance; with `pad`, the missing positions of the shorter input
// count as differing, without it unequal lengths are an error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "algorithms/hamming.hpp"
#include "distance/metric_kinds.hpp"
#include "distance/batch_metric.hpp"
#include "distance/metrics.hpp"

namespace vantomir::distance {
namespace {

// extra_params puts pad=True into every signature, and the bool of EditKinds<Hamming, bool>
// carries the value to check, maximum and distance.
struct Hamming {
  static constexpr FixedString name{"hamming"};
  static constexpr FixedString extra_params{"pad=True, "};

  // EditKinds runs this before computing anything in every kind, so unequal lengths without pad
  // fail the call; e.g. lengths 3 and 4 with pad false give the value error.
  static std::optional<Error> check(std::size_t len1, std::size_t len2, bool pad) {
    if (!pad && len1 != len2) return Error::value("Sequences are not the same length.");
    return std::nullopt;
  }

  // With pad, every missing position of the shorter input counts as differing, so the longer
  // length bounds the distance.
  static std::uint64_t maximum(std::size_t len1, std::size_t len2, bool) {
    return std::max(len1, len2);
  }

  template <class T>
  static std::uint64_t distance(std::span<const T> a, std::span<const T> b, std::uint64_t, bool) {
    // The bound and pad are not passed on; the kernel's full count is returned as is.
    return algorithms::hamming_distance(a, b);
  }
};

}  // namespace

std::array<PyMethodDef*, 4> hamming_functions() { return EditKinds<Hamming, bool>::functions(); }

frame::Result<double> score_hamming(const MetricScorer& s, const types::Seq& a,
    const types::Seq& b, std::optional<double> c) {
  // s.pad fills the extra slot, ahead of the cutoff c.
  return EditKinds<Hamming, bool>::score(s.kind, a, b, s.pad, c);
}

}  // namespace vantomir::distance
