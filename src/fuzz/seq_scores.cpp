/*
 * Gives the fuzz ratio scores of two converted sequences, each ending in apply_cutoff so that a
 * score under the cutoff becomes 0. The token scorers all go through score_tokens, which passes a
 * generic lambda to with_token_inputs. The lambda's first argument is used only for its type,
 * which selects the token kind template of token_sort_ratio and the other token scorers.
 */
#include "fuzz/seq_scores.hpp"

#include "fuzz/indel_score.hpp"
#include "fuzz/partial_ratio.hpp"
#include "fuzz/score.hpp"
#include "fuzz/token_ratios.hpp"

namespace vantomir::fuzz {
namespace {

using types::Seq;

// One token scorer, given as a generic lambda (kind, a, b).
template <class Scorer>
double score_tokens(const Seq& a, const Seq& b, Cutoff cutoff, Scorer scorer) {
  return apply_cutoff(with_token_inputs(a, b, scorer), cutoff);
}

}  // namespace

double ratio_of(const Seq& a, const Seq& b, Cutoff cutoff) {
  // indel_normalized_sim already gets the cutoff, but apply_cutoff still runs on the scaled
  // result, so any value under the cutoff comes out as 0.
  return apply_cutoff(100.0 * indel_normalized_sim(a, b, cutoff), cutoff);
}

double partial_ratio_of(const Seq& a, const Seq& b, Cutoff cutoff) {
  // Two empty sequences score 100 without reaching partial_ratio_vecs; one empty side still goes
  // through it.
  const double score = a.empty() && b.empty() ? 100.0 : partial_ratio_vecs(a, b);
  return apply_cutoff(score, cutoff);
}

double token_sort_ratio_of(const Seq& a, const Seq& b, Cutoff cutoff) {
  return score_tokens(a, b, cutoff, [](auto kind, auto x, auto y) {
    return token_sort_ratio<decltype(kind)>(x, y);
  });
}

double token_set_ratio_of(const Seq& a, const Seq& b, Cutoff cutoff) {
  return score_tokens(a, b, cutoff, [](auto kind, auto x, auto y) {
    return token_set_ratio<decltype(kind)>(x, y);
  });
}

double token_ratio_of(const Seq& a, const Seq& b, Cutoff cutoff) {
  return score_tokens(a, b, cutoff, [](auto kind, auto x, auto y) {
    return token_ratio<decltype(kind)>(x, y);
  });
}

double partial_token_sort_ratio_of(const Seq& a, const Seq& b, Cutoff cutoff) {
  return score_tokens(a, b, cutoff, [](auto kind, auto x, auto y) {
    return partial_token_sort_ratio<decltype(kind)>(x, y);
  });
}

double partial_token_set_ratio_of(const Seq& a, const Seq& b, Cutoff cutoff) {
  return score_tokens(a, b, cutoff, [](auto kind, auto x, auto y) {
    return partial_token_set_ratio<decltype(kind)>(x, y);
  });
}

double partial_token_ratio_of(const Seq& a, const Seq& b, Cutoff cutoff) {
  return score_tokens(a, b, cutoff, [](auto kind, auto x, auto y) {
    return partial_token_ratio<decltype(kind)>(x, y);
  });
}

}  // namespace vantomir::fuzz
