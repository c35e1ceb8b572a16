// fuzz_ratio, fuzz_partial_ratio and fuzz_partial_ratio_alignment.
#include <cstdint>
#include <span>

#include "distance/score_alignment.hpp"
#include "frame/function.hpp"
#include "fuzz/functions.hpp"
#include "fuzz/indel_score.hpp"
#include "fuzz/inputs.hpp"
#include "fuzz/partial_ratio.hpp"
#include "fuzz/score.hpp"
#include "fuzz/seq_scores.hpp"
#include "types/scorer_road.hpp"

namespace vantomir::fuzz {
namespace {

using frame::FixedString;
using frame::Object;
using frame::OptionalObject;
using frame::Ref;
using frame::Result;
using types::Seq;

// The same search as fuzz_partial_ratio, with the window kept.  src_*
// always lie in s1 and dest_* in s2.
template <class T>
distance::ScoreAlignment partial_ratio_alignment(std::span<const T> s1, std::span<const T> s2) {
  // partial_ratio_short_long slides its first, shorter argument over the longer one; when s1 is
  // longer the window lies in s1, so it fills the src bounds and dest spans all of s2.
  if (s1.size() > s2.size()) {
    const WindowScore window = partial_ratio_short_long(s2, s1);
    return {window.score, window.start, window.end, 0, s2.size()};
  }
  const WindowScore window = partial_ratio_short_long(s1, s2);
  // With equal lengths either side can play the short one and the two searches can differ, so the
  // other direction is tried unless the first scored 100; it wins only when strictly higher, so a
  // tie keeps the window in s2.
  if (window.score != 100.0 && s1.size() == s2.size()) {
    const WindowScore other = partial_ratio_short_long(s2, s1);
    if (other.score > window.score) return {other.score, other.start, other.end, 0, s2.size()};
  }
  return {window.score, 0, s1.size(), window.start, window.end};
}

Result<double> fuzz_ratio(Object s1, Object s2, OptionalObject processor, Cutoff cutoff) {
  // The lambdas capture cutoff by reference, so it must be updated before with_seq_pair runs them.
  cutoff = usable_cutoff(cutoff);
  return types::with_seq_pair<double>(
      s1, s2, processor, 0.0, [&](const Seq& a, const Seq& b) { return ratio_of(a, b, cutoff); });
}

Result<double> fuzz_partial_ratio(Object s1, Object s2, OptionalObject processor, Cutoff cutoff) {
  cutoff = usable_cutoff(cutoff);
  return types::with_seq_pair<double>(s1, s2, processor, 0.0, [&](const Seq& a, const Seq& b) {
    return partial_ratio_of(a, b, cutoff);
  });
}

Result<Ref> fuzz_partial_ratio_alignment(Object s1, Object s2, OptionalObject processor,
                                         Cutoff cutoff) {
  cutoff = usable_cutoff(cutoff);
  return types::with_seq_pair<Ref>(
      s1, s2, processor, Ref::borrow(Py_None), [&](const Seq& a, const Seq& b) -> Result<Ref> {
        const distance::ScoreAlignment alignment = types::with_common_width(
            a, b, [](auto x, auto y) { return partial_ratio_alignment(x, y); });
        // Below the cutoff the alignment is dropped and None is returned, where the other two
        // functions return a score of 0.
        if (cutoff && alignment.score < *cutoff) return Ref::borrow(Py_None);
        return distance::make_score_alignment(alignment);
      });
}

// The signature text shared by all three functions; it is appended to each name at compile time by
// FixedString concatenation.
constexpr FixedString kParams{"(s1, s2, *, processor=None, score_cutoff=None)"};

}  // namespace

// The array size must match the number of definitions listed.
std::array<PyMethodDef*, 3> ratio_functions() {
  return {
      frame::function_def<FixedString("fuzz_ratio") + kParams, &fuzz_ratio>(),
      frame::function_def<FixedString("fuzz_partial_ratio") + kParams, &fuzz_partial_ratio>(),
      frame::function_def<FixedString("fuzz_partial_ratio_alignment") + kParams,
                          &fuzz_partial_ratio_alignment>(),
  };
}

}  // namespace vantomir::fuzz
