// The metric functions as the batch routines run them: chosen by the
// function's name ("levenshtein_distance", "jaro_winkler_normalized_similarity",
// ...) with its keyword arguments, and scored on converted sequences with
// the same code as the Python-visible functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "distance/metric_kinds.hpp"
#include "frame/convert.hpp"
#include "frame/error.hpp"
#include "types/seq.hpp"

namespace vantomir::distance {

enum class MetricName : unsigned char {
  levenshtein,
  hamming,
  indel,
  jaro,
  jaro_winkler,
  lcs_seq,
  osa,
  damerau_levenshtein,
  prefix,
  postfix,
  // The extra measures: kinds of the Gotoh distance and of the Soundex
  // agreement, and the two n-gram similarities (their kind unused).
  gotoh,
  soundex,
  jaccard,
  sorensen_dice,
};

struct MetricScorer {
  MetricName metric = MetricName::indel;
  MetricKind kind = MetricKind::distance;
  std::optional<frame::Weights> weights;  // levenshtein
  bool pad = true;                        // hamming
  double prefix_weight = 0.1;             // jaro_winkler
  double open_penalty = 1.0;              // gotoh
  double extend_penalty = 0.5;            // gotoh
  std::uint64_t n = 2;                    // jaccard, sorensen_dice

  // distance and similarity of the edit metrics are whole numbers.
  bool integral() const {
    const bool whole_kind = kind == MetricKind::distance || kind == MetricKind::similarity;
    switch (metric) {
      case MetricName::jaro:
      case MetricName::jaro_winkler:
      case MetricName::gotoh:
      case MetricName::jaccard:
      case MetricName::sorensen_dice: return false;
      default: return whole_kind;
    }
  }
  // Smaller is better for the distances.
  bool ascending() const {
    return kind == MetricKind::distance || kind == MetricKind::normalized_distance;
  }
};

// The scorer of a function name, without its keyword arguments; none for
// other names.
std::optional<MetricScorer> metric_scorer_from_name(std::string_view name);

// What the Python-visible function returns for the two sequences (never
// missing values), as a double; its errors (Hamming without padding on
// lengths that differ, Levenshtein weights too large) as errors.
frame::Result<double> score_metric(const MetricScorer& scorer, const types::Seq& a,
                                   const types::Seq& b, std::optional<double> cutoff);

// Metrics whose every kind follows from one number the batch routines can
// compute for many pairs at once (lane kernels): the LCS length (Indel,
// LCSseq, Levenshtein whose substitution costs at least a deletion plus an
// insertion) or the unit-cost Levenshtein distance (Levenshtein with equal
// weights).  Both numbers are symmetric, so either side may be the pattern.
enum class LaneBase : unsigned char { none, lcs, unit_levenshtein };
LaneBase lane_base(const MetricScorer& scorer);

// What score_metric returns for a query of `len1` and a choice of `len2`
// elements whose LCS length or unit-cost distance (as lane_base says) is
// `base`, errors included.
frame::Result<double> score_from_base(const MetricScorer& scorer, std::size_t len1,
                                      std::size_t len2, std::uint64_t base,
                                      std::optional<double> cutoff);

// The maximum of the (weighted) Levenshtein distance for these lengths, or
// the error every kind raises when it does not fit in 64 bits.
frame::Result<std::uint64_t> levenshtein_maximum(const std::optional<frame::Weights>& weights,
                                                 std::size_t len1, std::size_t len2);

// The Soundex cells come from the elements' codes (soundex_code, read
// under the interpreter lock: str only), not from score_metric.
double soundex_value(MetricKind kind, std::size_t agreement);

// The n-gram similarity (jaccard, sorensen_dice) with its cutoff, of
// sequences of len1 and len2 elements whose n-grams share `shared` (the
// multiset intersection; unused when either is shorter than n).
double ngram_value(const MetricScorer& scorer, std::size_t len1, std::size_t len2,
                   std::uint64_t shared, std::optional<double> cutoff);

// The per-metric entries behind score_metric, one in each metric's file.
frame::Result<double> score_levenshtein(const MetricScorer&, const types::Seq&, const types::Seq&,
                                        std::optional<double>);
frame::Result<double> score_hamming(const MetricScorer&, const types::Seq&, const types::Seq&,
                                    std::optional<double>);
frame::Result<double> score_indel(const MetricScorer&, const types::Seq&, const types::Seq&,
                                  std::optional<double>);
frame::Result<double> score_lcs_seq(const MetricScorer&, const types::Seq&, const types::Seq&,
                                    std::optional<double>);
frame::Result<double> score_jaro(const MetricScorer&, const types::Seq&, const types::Seq&,
                                 std::optional<double>);
frame::Result<double> score_jaro_winkler(const MetricScorer&, const types::Seq&, const types::Seq&,
                                         std::optional<double>);
frame::Result<double> score_osa(const MetricScorer&, const types::Seq&, const types::Seq&,
                                std::optional<double>);
frame::Result<double> score_damerau_levenshtein(const MetricScorer&, const types::Seq&,
                                                const types::Seq&, std::optional<double>);
frame::Result<double> score_prefix(const MetricScorer&, const types::Seq&, const types::Seq&,
                                   std::optional<double>);
frame::Result<double> score_postfix(const MetricScorer&, const types::Seq&, const types::Seq&,
                                    std::optional<double>);
frame::Result<double> score_gotoh(const MetricScorer&, const types::Seq&, const types::Seq&,
                                  std::optional<double>);
frame::Result<double> score_ngram(const MetricScorer&, const types::Seq&, const types::Seq&,
                                  std::optional<double>);

}  // namespace vantomir::distance
