// The scores of every query against every choice, on plain data: cdist's
// computation, run without the interpreter lock.
#pragma once

#include <span>

#include "process/choice_score.hpp"
#include "process/score_output.hpp"
#include "process/scorer_type.hpp"

namespace vantomir::process {

// Stores at i * M + j the score of queries[i] against choices[j] (missing
// elements score 0.0; a score below `cutoff` is 0.0).  From 1000 cells on,
// the work is spread over the pool.
void fill_score_matrix(ScorerType type, std::span<const Element> queries,
                       std::span<const Element> choices, double cutoff, ScoreOutput out);

// Stores at i the score of queries[i] against choices[i], for the shorter
// length of the two; from 1000 pairs on, on the pool.
void fill_score_pairs(ScorerType type, std::span<const Element> queries,
                      std::span<const Element> choices, double cutoff, ScoreOutput out);

}  // namespace vantomir::process
