// The six token scorers.  Text pairs compare their words; when either input
// is a sequence of items, both compare item tokens (token_ratios.hpp).
#include "frame/function.hpp"
#include "fuzz/functions.hpp"
#include "fuzz/inputs.hpp"
#include "fuzz/seq_scores.hpp"
#include "types/scorer_road.hpp"

namespace vantomir::fuzz {
namespace {

using frame::FixedString;
using frame::Object;
using frame::OptionalObject;
using frame::Result;
using types::Seq;

// The entry of one token scorer over its converted inputs.
template <double (*Score)(const Seq&, const Seq&, Cutoff)>
Result<double> score_tokens(Object s1, Object s2, OptionalObject processor, Cutoff cutoff) {
  cutoff = usable_cutoff(cutoff);
  return types::with_seq_pair<double>(
      s1, s2, processor, 0.0, [&](const Seq& a, const Seq& b) { return Score(a, b, cutoff); });
}

constexpr FixedString kParams{"(s1, s2, *, processor=None, score_cutoff=None)"};

}  // namespace

std::array<PyMethodDef*, 6> token_functions() {
  return {
      frame::function_def<FixedString("fuzz_token_sort_ratio") + kParams,
                          &score_tokens<&token_sort_ratio_of>>(),
      frame::function_def<FixedString("fuzz_token_set_ratio") + kParams,
                          &score_tokens<&token_set_ratio_of>>(),
      frame::function_def<FixedString("fuzz_token_ratio") + kParams,
                          &score_tokens<&token_ratio_of>>(),
      frame::function_def<FixedString("fuzz_partial_token_sort_ratio") + kParams,
                          &score_tokens<&partial_token_sort_ratio_of>>(),
      frame::function_def<FixedString("fuzz_partial_token_set_ratio") + kParams,
                          &score_tokens<&partial_token_set_ratio_of>>(),
      frame::function_def<FixedString("fuzz_partial_token_ratio") + kParams,
                          &score_tokens<&partial_token_ratio_of>>(),
  };
}

}  // namespace vantomir::fuzz
