/*
 * Turns a batch function's name into a MetricScorer, sends each pair to the per-metric score
 * entry, and rebuilds a metric's value from a single lane-computed number. metric_scorer_from_name
 * reads the name. score_metric scores one pair through the same code as the Python functions.
 * lane_base and score_from_base let the batch routines compute an LCS length or unit distance for
 * many pairs and convert it here. Soundex bypasses score_metric and is scored from code agreement
 * by soundex_value.
 */
#include "distance/batch_metric.hpp"

namespace vantomir::distance {

std::optional<MetricScorer> metric_scorer_from_name(std::string_view name) {
  struct Entry {
    std::string_view prefix;
    MetricName metric;
  };
  // Longer prefixes first: "jaro_winkler" before "jaro".
  constexpr Entry kMetrics[] = {
      {"damerau_levenshtein_", MetricName::damerau_levenshtein},
      {"levenshtein_", MetricName::levenshtein},
      {"jaro_winkler_", MetricName::jaro_winkler},
      {"hamming_", MetricName::hamming},
      {"lcs_seq_", MetricName::lcs_seq},
      {"postfix_", MetricName::postfix},
      {"prefix_", MetricName::prefix},
      {"indel_", MetricName::indel},
      {"jaro_", MetricName::jaro},
      {"osa_", MetricName::osa},
      {"gotoh_", MetricName::gotoh},
      {"soundex_", MetricName::soundex},
  };
  struct KindEntry {
    std::string_view name;
    MetricKind kind;
  };
  constexpr KindEntry kKinds[] = {
      {"distance", MetricKind::distance},
      {"similarity", MetricKind::similarity},
      {"normalized_distance", MetricKind::normalized_distance},
      {"normalized_similarity", MetricKind::normalized_similarity},
  };
  // These two names carry no kind suffix, so they are matched whole and given the similarity kind.
  if (name == "jaccard" || name == "sorensen_dice") {
    MetricScorer scorer;
    scorer.metric = name == "jaccard" ? MetricName::jaccard : MetricName::sorensen_dice;
    scorer.kind = MetricKind::similarity;
    return scorer;
  }
  for (const Entry& entry : kMetrics) {
    if (!name.starts_with(entry.prefix)) continue;
    const std::string_view rest = name.substr(entry.prefix.size());
    for (const KindEntry& kind : kKinds) {
      if (rest == kind.name) {
        MetricScorer scorer;
        scorer.metric = entry.metric;
        scorer.kind = kind.kind;
        return scorer;
      }
    }
    // The first prefix that matches decides. If the rest is not a kind name, the name is rejected
    // without trying later prefixes, so "jaro_winkler_" must come before "jaro_", which
    // "jaro_winkler_distance" also starts with.
    return std::nullopt;
  }
  return std::nullopt;
}

frame::Result<double> score_metric(const MetricScorer& scorer, const types::Seq& a,
                                   const types::Seq& b, std::optional<double> cutoff) {
  switch (scorer.metric) {
    case MetricName::levenshtein: return score_levenshtein(scorer, a, b, cutoff);
    case MetricName::hamming: return score_hamming(scorer, a, b, cutoff);
    case MetricName::indel: return score_indel(scorer, a, b, cutoff);
    case MetricName::jaro: return score_jaro(scorer, a, b, cutoff);
    case MetricName::jaro_winkler: return score_jaro_winkler(scorer, a, b, cutoff);
    case MetricName::lcs_seq: return score_lcs_seq(scorer, a, b, cutoff);
    case MetricName::osa: return score_osa(scorer, a, b, cutoff);
    case MetricName::damerau_levenshtein: return score_damerau_levenshtein(scorer, a, b, cutoff);
    case MetricName::prefix: return score_prefix(scorer, a, b, cutoff);
    case MetricName::postfix: return score_postfix(scorer, a, b, cutoff);
    case MetricName::gotoh: return score_gotoh(scorer, a, b, cutoff);
    case MetricName::jaccard:
    case MetricName::sorensen_dice: return score_ngram(scorer, a, b, cutoff);
    // Falls through to the 0.0 below; Soundex cells come from soundex_value instead.
    case MetricName::soundex: break;  // scored from codes (soundex_value)
  }
  return 0.0;
}

LaneBase lane_base(const MetricScorer& scorer) {
  switch (scorer.metric) {
    case MetricName::indel:
    case MetricName::lcs_seq: return LaneBase::lcs;
    case MetricName::levenshtein: {
      if (!scorer.weights) return LaneBase::unit_levenshtein;
      const auto [ins, del, sub] = *scorer.weights;
      // With equal weights the base is the unit distance, and score_from_base scales it by the
      // common weight.
      if (ins == del && del == sub) return LaneBase::unit_levenshtein;
      // As algorithms::levenshtein decides: the LCS regime.
      if (sub >= ins && sub - ins >= del) return LaneBase::lcs;
      return LaneBase::none;
    }
    default: return LaneBase::none;
  }
}

frame::Result<double> score_from_base(const MetricScorer& scorer, std::size_t len1,
                                      std::size_t len2, std::uint64_t base,
                                      std::optional<double> cutoff) {
  std::uint64_t d = 0;
  std::uint64_t maximum = 0;
  switch (scorer.metric) {
    case MetricName::indel:
      maximum = std::uint64_t{len1} + len2;
      // Every element outside the LCS is inserted or deleted. For "abc" and "abd": lcs 2, maximum
      // 6, d = 6 - 4 = 2.
      d = maximum - 2 * base;
      break;
    case MetricName::lcs_seq:
      maximum = std::max<std::uint64_t>(len1, len2);
      // For "abc" and "abd": maximum 3, d = 3 - 2 = 1.
      d = maximum - base;
      break;
    case MetricName::levenshtein: {
      frame::Result<std::uint64_t> found = levenshtein_maximum(scorer.weights, len1, len2);
      if (!found) return std::move(found).error();
      maximum = *found;
      const frame::Weights unit{1, 1, 1};
      const auto [ins, del, sub] = scorer.weights ? *scorer.weights : unit;
      if (ins == del && del == sub) {
        // A zero weight makes every edit free, and the saturating multiply keeps a large weight
        // from wrapping around.
        d = ins == 0 ? 0 : algorithms::saturating_mul(base, ins);
      } else {
        // Unmatched elements of the first sequence are deleted and those of the second are
        // inserted. With weights (1, 1, 3), "abc" and "abd" give (3 - 2)·1 + (2... no, (3 - 2)·1 +
        // (3 - 2)·1 = 2.
        d = algorithms::saturating_add(algorithms::saturating_mul(len1 - base, del),
                                       algorithms::saturating_mul(len2 - base, ins));
      }
      break;
    }
    // Metrics for which lane_base answers none have no base and give 0.0.
    default: return 0.0;
  }
  return edit_kind_value(scorer.kind, d, maximum, cutoff);
}

// Agreement counts matching code positions, 0 to 4, so the normalized kinds divide by four.
// Agreement 3 gives distance 1, similarity 3, normalized distance 0.25 and normalized similarity
// 0.75.
double soundex_value(MetricKind kind, std::size_t agreement) {
  switch (kind) {
    case MetricKind::distance: return static_cast<double>(4 - agreement);
    case MetricKind::similarity: return static_cast<double>(agreement);
    case MetricKind::normalized_distance: return 1.0 - static_cast<double>(agreement) * 0.25;
    case MetricKind::normalized_similarity: return static_cast<double>(agreement) * 0.25;
  }
  return 0.0;
}

}  // namespace vantomir::distance
