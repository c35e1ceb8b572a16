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
  }
  return 0.0;
}

}  // namespace vantomir::distance
