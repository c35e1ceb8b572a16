// fuzz_wratio and fuzz_qratio.
#include "frame/function.hpp"
#include "fuzz/functions.hpp"
#include "fuzz/inputs.hpp"
#include "fuzz/wratio.hpp"
#include "types/scorer_road.hpp"

namespace vantomir::fuzz {
namespace {

using frame::FixedString;
using frame::Object;
using frame::OptionalObject;
using frame::Result;
using types::Seq;

// The cutoff is normalised before both inputs are processed and converted to Seq; 0.0 is the
// fallback value handed to with_seq_pair.
Result<double> fuzz_wratio(Object s1, Object s2, OptionalObject processor, Cutoff cutoff) {
  cutoff = usable_cutoff(cutoff);
  return types::with_seq_pair<double>(
      s1, s2, processor, 0.0, [&](const Seq& a, const Seq& b) { return wratio(a, b, cutoff); });
}

// The same path as fuzz_wratio, scoring with qratio.
Result<double> fuzz_qratio(Object s1, Object s2, OptionalObject processor, Cutoff cutoff) {
  cutoff = usable_cutoff(cutoff);
  return types::with_seq_pair<double>(
      s1, s2, processor, 0.0, [&](const Seq& a, const Seq& b) { return qratio(a, b, cutoff); });
}

// Appended to each function name, so both take the same Python parameters.
constexpr FixedString kParams{"(s1, s2, *, processor=None, score_cutoff=None)"};

}  // namespace

// Builds the two method definitions the module exposes.
std::array<PyMethodDef*, 2> wratio_functions() {
  return {
      frame::function_def<FixedString("fuzz_wratio") + kParams, &fuzz_wratio>(),
      frame::function_def<FixedString("fuzz_qratio") + kParams, &fuzz_qratio>(),
  };
}

}  // namespace vantomir::fuzz
