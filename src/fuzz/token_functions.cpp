// The six token scorers.  Text pairs compare their words; when either input
// is a sequence of items, both compare item tokens (token_ratios.hpp).
#include "frame/function.hpp"
#include "fuzz/functions.hpp"
#include "fuzz/inputs.hpp"
#include "fuzz/score.hpp"
#include "fuzz/token_ratios.hpp"
#include "types/scorer_road.hpp"

namespace vantomir::fuzz {
namespace {

using frame::FixedString;
using frame::Object;
using frame::OptionalObject;
using frame::Result;
using types::Seq;

// The entry of one token scorer, given as a generic lambda (kind, a, b).
template <auto Scorer>
Result<double> score_tokens(Object s1, Object s2, OptionalObject processor, Cutoff cutoff) {
  cutoff = usable_cutoff(cutoff);
  return types::with_seq_pair<double>(s1, s2, processor, 0.0, [&](const Seq& a, const Seq& b) {
    return apply_cutoff(with_token_inputs(a, b, Scorer), cutoff);
  });
}

constexpr auto kSort = [](auto kind, auto a, auto b) {
  return token_sort_ratio<decltype(kind)>(a, b);
};
constexpr auto kSet = [](auto kind, auto a, auto b) {
  return token_set_ratio<decltype(kind)>(a, b);
};
constexpr auto kTokens = [](auto kind, auto a, auto b) {
  return token_ratio<decltype(kind)>(a, b);
};
constexpr auto kPartialSort = [](auto kind, auto a, auto b) {
  return partial_token_sort_ratio<decltype(kind)>(a, b);
};
constexpr auto kPartialSet = [](auto kind, auto a, auto b) {
  return partial_token_set_ratio<decltype(kind)>(a, b);
};
constexpr auto kPartialTokens = [](auto kind, auto a, auto b) {
  return partial_token_ratio<decltype(kind)>(a, b);
};

constexpr FixedString kParams{"(s1, s2, *, processor=None, score_cutoff=None)"};

}  // namespace

std::array<PyMethodDef*, 6> token_functions() {
  return {
      frame::function_def<FixedString("fuzz_token_sort_ratio") + kParams, &score_tokens<kSort>>(),
      frame::function_def<FixedString("fuzz_token_set_ratio") + kParams, &score_tokens<kSet>>(),
      frame::function_def<FixedString("fuzz_token_ratio") + kParams, &score_tokens<kTokens>>(),
      frame::function_def<FixedString("fuzz_partial_token_sort_ratio") + kParams,
                          &score_tokens<kPartialSort>>(),
      frame::function_def<FixedString("fuzz_partial_token_set_ratio") + kParams,
                          &score_tokens<kPartialSet>>(),
      frame::function_def<FixedString("fuzz_partial_token_ratio") + kParams,
                          &score_tokens<kPartialTokens>>(),
  };
}

}  // namespace vantomir::fuzz
