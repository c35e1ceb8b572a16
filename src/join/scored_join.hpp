// The scored join of one ordered pair of arrays, the joiner's mode when a
// scorer is chosen.
//
// Candidates per source element, each list bounded by `bm25_candidates`:
// the best targets by BM25 over the source's words, by BM25 over the
// target words one typo away from them (see word_neighbours.hpp; the
// source's own words add to the targets those reached), and by
// the cosine of weighted character n-grams (each probing the rarest terms
// first, within a budget of postings, so that common terms cost little),
// and the best by sparse and by dense dot product.  Every candidate is then scored once
// by every channel that is on, on a 0-100 scale:
//
//   text   = (1 - word_weight) * scorer(s, t) + word_weight * 100 * soft(s, t)
//   sparse = 100 * max(0, cosine of the sparse vectors)
//   dense  = 100 * max(0, cosine of the dense vectors)
//   score  = the weighted mean of the channels that are on
//
// where soft(s, t) is the idf-weighted cosine of the two word sets, a word
// counting as shared with the most alike word of the other side, at their
// Jaro-Winkler similarity, when it is at least 0.9 or the two words are
// neighbours (one typo apart); an abbreviation counts at least 0.9.  A source element with no row
// left gets one row without a target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "join/join_array.hpp"
#include "join/pair_join.hpp"

namespace vantomir::join {

class ScoredJoin {
 public:
  ScoredJoin(const JoinSettings& settings, const JoinArray& source, const JoinArray& target,
             std::uint64_t n, std::optional<double> score_cutoff);
  ~ScoredJoin();
  ScoredJoin(const ScoredJoin&) = delete;
  ScoredJoin& operator=(const ScoredJoin&) = delete;

  // Appends the rows of the source elements at places [begin, end) of the
  // working order (alike texts together) to `out`; safe to run on several
  // threads at once for disjoint ranges.
  void run(std::size_t begin, std::size_t end, std::vector<JoinRow>& out) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace vantomir::join
