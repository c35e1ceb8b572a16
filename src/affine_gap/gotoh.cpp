// The Gotoh functions: the kernel's integer distance and maximum, in
// hundredths, turned into a distance, a similarity and their normalised
// forms, each with its own cutoff rule.
//
// The penalties arrive as floats and become whole hundredths by truncation;
// negative values and NaN count as 0 and values beyond 64 bits as the
// largest 64-bit value.  Distances too large for 64 bits saturate there (see
// algorithms/gotoh.hpp), so every result stays a finite, ordered number.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "affine_gap/affine_gap.hpp"
#include "distance/batch_metric.hpp"
#include "algorithms/gotoh.hpp"
#include "frame/convert.hpp"
#include "frame/fixed_string.hpp"
#include "frame/function.hpp"
#include "types/scorer_road.hpp"

namespace vantomir::affine_gap {
namespace {

using algorithms::GotohCosts;
using frame::FixedString;
using frame::Object;
using frame::OptionalObject;
using frame::Result;
using Cutoff = std::optional<double>;

std::uint64_t hundredths(double penalty) {
  const double scaled = penalty * 100.0;
  if (!(scaled > 0.0)) return 0;  // negative, zero or NaN
  // 2^64: the first double above every 64-bit value.
  if (scaled >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(scaled);
}

Result<GotohCosts> costs(Object s1, Object s2, double open_penalty, double extend_penalty,
                         OptionalObject processor) {
  const std::uint64_t open = hundredths(open_penalty);
  const std::uint64_t extend = hundredths(extend_penalty);
  return types::score_pair_without_missing_test<GotohCosts>(
      s1, s2, processor, [&](auto a, auto b) { return algorithms::gotoh_raw(a, b, open, extend); });
}

double normalized(const GotohCosts& c) {
  return c.max == 0 ? 0.0 : static_cast<double>(c.dist) / static_cast<double>(c.max);
}

// Each kind from the kernel's costs.
double kind_value(distance::MetricKind kind, const GotohCosts& c, Cutoff cutoff) {
  switch (kind) {
    case distance::MetricKind::distance: {
      const double d = static_cast<double>(c.dist) / 100.0;
      return cutoff && d > *cutoff ? *cutoff + 1.0 : d;
    }
    case distance::MetricKind::similarity: {
      const double s = c.max == 0 ? 0.0 : static_cast<double>(c.max - c.dist) / 100.0;
      return cutoff && s < *cutoff ? 0.0 : s;
    }
    case distance::MetricKind::normalized_distance: {
      const double nd = normalized(c);
      return cutoff && nd > *cutoff ? 1.0 : nd;
    }
    case distance::MetricKind::normalized_similarity: {
      const double ns = 1.0 - normalized(c);
      return cutoff && ns < *cutoff ? 0.0 : ns;
    }
  }
  return 0.0;
}

template <distance::MetricKind Kind>
Result<double> kind_function(Object s1, Object s2, double open_penalty, double extend_penalty,
                             OptionalObject processor, Cutoff cutoff) {
  const GotohCosts c = VANTOMIR_TRY(costs(s1, s2, open_penalty, extend_penalty, processor));
  return kind_value(Kind, c, cutoff);
}

template <FixedString Kind>
inline constexpr auto kSignature =
    FixedString("gotoh_") + Kind +
    "(s1, s2, *, open_penalty=1.0, extend_penalty=0.5, processor=None, score_cutoff=None)";

}  // namespace

frame::Status register_affine_gap(PyObject* module) {
  PyMethodDef* const defs[] = {
      frame::function_def<kSignature<FixedString("distance")>,
                          &kind_function<distance::MetricKind::distance>>(),
      frame::function_def<kSignature<FixedString("similarity")>,
                          &kind_function<distance::MetricKind::similarity>>(),
      frame::function_def<kSignature<FixedString("normalized_distance")>,
                          &kind_function<distance::MetricKind::normalized_distance>>(),
      frame::function_def<kSignature<FixedString("normalized_similarity")>,
                          &kind_function<distance::MetricKind::normalized_similarity>>(),
  };
  for (PyMethodDef* def : defs) {
    if (frame::Status status = frame::add_function(module, def); !status) return status;
  }
  return frame::Ok{};
}

}  // namespace vantomir::affine_gap

namespace vantomir::distance {

frame::Result<double> score_gotoh(const MetricScorer& s, const types::Seq& a, const types::Seq& b,
                                  std::optional<double> cutoff) {
  const std::uint64_t open = affine_gap::hundredths(s.open_penalty);
  const std::uint64_t extend = affine_gap::hundredths(s.extend_penalty);
  return types::with_common_width(a, b, [&](auto x, auto y) -> frame::Result<double> {
    return affine_gap::kind_value(s.kind, algorithms::gotoh_raw(x, y, open, extend), cutoff);
  });
}

}  // namespace vantomir::distance
