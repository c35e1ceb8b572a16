#include "process/choice_score.hpp"

#include <algorithm>

#include "algorithms/indel.hpp"
#include "algorithms/lcs.hpp"
#include "fuzz/indel_score.hpp"
#include "fuzz/partial_ratio.hpp"
#include "fuzz/score.hpp"
#include "fuzz/seq_scores.hpp"
#include "fuzz/token_cutoff.hpp"
#include "fuzz/token_ratios.hpp"
#include "fuzz/wratio.hpp"

namespace vantomir::process {
namespace {

using fuzz::apply_cutoff;
using fuzz::kUnbounded;
using fuzz::max_distance_for;
using fuzz::score_from_distance;

bool reads_byte_tables(ScorerType type) {
  return type == ScorerType::ratio || type == ScorerType::qratio || type == ScorerType::wratio ||
         type == ScorerType::partial_ratio;
}

// Sum over byte values of |query count - choice count|, a lower bound of
// the Indel distance: total - 2 * (bytes the two have in common).  Only the
// table entries the choice uses are touched.
std::uint64_t byte_count_distance(const std::int32_t* query_counts, std::size_t query_size,
                                  std::span<const std::uint8_t> choice) {
  std::int32_t seen[256];
  for (const std::uint8_t c : choice) seen[c] = 0;
  std::uint64_t common = 0;
  for (const std::uint8_t c : choice) {
    common += static_cast<std::uint64_t>(seen[c] < query_counts[c]);
    ++seen[c];
  }
  return query_size + choice.size() - 2 * common;
}

// The Indel distance of the query and a choice, through the query's
// pattern masks when it has them; above `bound` it may be any value above
// it.
std::uint64_t prepared_indel_distance(const PreparedQuery& query,
                                      std::span<const std::uint8_t> choice, std::uint64_t bound) {
  const std::span<const std::uint8_t> q = query.element().bytes();
  if (const std::uint64_t* masks = query.masks()) {
    return q.size() + choice.size() - 2 * algorithms::lcs_from_pm64(masks, q.size(), choice, bound);
  }
  return algorithms::indel_distance(q, choice, bound);
}

// The normalised Indel similarity x 100 of two byte sequences, with the
// query's tables; a pair the distance bound rules out is 0.0 before any
// LCS is computed.
double ratio_in_place(const PreparedQuery& query, std::span<const std::uint8_t> choice,
                      double cutoff) {
  const std::span<const std::uint8_t> q = query.element().bytes();
  const std::uint64_t total = q.size() + choice.size();
  if (total == 0) return apply_cutoff(100.0, cutoff);
  const std::uint64_t bound = max_distance_for(cutoff, total);
  if (bound != kUnbounded) {
    const std::uint64_t gap = q.size() > choice.size() ? q.size() - choice.size()
                                                       : choice.size() - q.size();
    if (bound < gap) return 0.0;
    if (bound < byte_count_distance(query.byte_counts(), q.size(), choice)) return 0.0;
  }
  const std::uint64_t distance = prepared_indel_distance(query, choice, bound);
  if (bound != kUnbounded && distance > bound) return 0.0;
  return apply_cutoff(score_from_distance(distance, total), cutoff);
}

// 100 * indel_normalized_sim of the query and a choice with the same
// cutoff, through the query's pattern masks when it has them.
double prepared_indel_100(const PreparedQuery& query, std::span<const std::uint8_t> choice,
                          std::optional<double> cutoff) {
  const std::uint64_t total = query.element().bytes().size() + choice.size();
  return 100.0 * fuzz::normalized_sim_from(total, cutoff, [&](std::uint64_t bound) {
    return prepared_indel_distance(query, choice, bound);
  });
}

// No window of the longer sequence shares more elements with the shorter one
// than the whole longer sequence does (C of them), so a window of w
// elements scores at most 2 min(C, w) / (s + w) <= 2C / (s + C), s being
// the shorter length.  A pair whose bound is below the cutoff is 0.0.
bool partial_ratio_ruled_out(const PreparedQuery& query, std::span<const std::uint8_t> choice,
                             double cutoff) {
  if (!(cutoff > 0.0)) return false;
  const std::size_t q = query.element().size;
  const std::size_t c = choice.size();
  const std::uint64_t shorter = std::min(q, c);
  if (shorter == 0) return false;
  const std::uint64_t common = (q + c - byte_count_distance(query.byte_counts(), q, choice)) / 2;
  return score_from_distance(shorter - common, shorter + common) < cutoff;
}

// WRatio is the largest of the plain ratio and of scores that it scales
// down: by 0.95 on the token path (lengths less than 1.5 times apart), by
// 0.9 or 0.6 on the partial path.  Above the largest scaled score only the
// plain ratio can reach the cutoff, so a pair whose plain ratio (or, on the
// token path, the byte-count bound of it) falls short is ruled out before
// any token or window is looked at.
bool wratio_ruled_out(const PreparedQuery& query, std::span<const std::uint8_t> choice,
                      double cutoff) {
  const std::size_t q = query.element().size;
  const std::size_t c = choice.size();
  if (q == 0 || c == 0) return false;
  const double lengths = static_cast<double>(std::max(q, c)) / static_cast<double>(std::min(q, c));
  double ceiling = fuzz::kTokenCeiling;
  if (!(lengths < fuzz::kTokenPathRatio)) {
    ceiling = 100.0 * (lengths > fuzz::kLongRatio ? fuzz::kLongPartialScale : fuzz::kPartialScale);
  }
  if (!(cutoff > ceiling)) return false;
  const std::uint64_t total = q + c;
  const std::uint64_t l1 = byte_count_distance(query.byte_counts(), q, choice);
  if (score_from_distance(l1, total) < cutoff) return true;
  return ratio_in_place(query, choice, cutoff) < cutoff;
}

// Two ASCII texts, through the choice-level routines.
double score_ascii(ScorerType type, const PreparedQuery& query, const Element& choice,
                   double cutoff) {
  const std::string_view q = query.element().text();
  const std::string_view c = choice.text();
  const std::optional<double> limit(cutoff);
  switch (type) {
    case ScorerType::wratio:
      if (wratio_ruled_out(query, choice.bytes(), cutoff)) return 0.0;
      return fuzz::wratio_bytes(q, c, limit, query.cache(),
                                prepared_indel_100(query, choice.bytes(), limit));
    case ScorerType::token_sort_ratio:
      return fuzz::token_sort_ratio_bytes(q, c, limit, query.cache());
    case ScorerType::partial_token_sort_ratio:
      return fuzz::partial_token_sort_ratio_bytes(q, c, limit, query.cache());
    case ScorerType::token_set_ratio:
      return fuzz::token_set_ratio_bytes(q, c, limit, query.cache());
    case ScorerType::partial_token_set_ratio:
      return apply_cutoff(fuzz::partial_token_set_score(q, c), cutoff);
    case ScorerType::token_ratio: {
      const auto [sort, set] = fuzz::token_sort_and_set_cutoff(q, c, query.cache(), cutoff);
      return apply_cutoff(std::max(sort, set), cutoff);
    }
    case ScorerType::partial_token_ratio:
      return fuzz::partial_token_ratio_bytes(q, c, limit, query.cache());
    default:
      return 0.0;  // the byte-form scorers never come here
  }
}

}  // namespace

PreparedQuery::PreparedQuery(ScorerType type, const Element& query)
    : query_(query),
      byte_seq_(query.byte_form() ? query.bytes() : std::span<const std::uint8_t>()) {
  if (!query.byte_form()) return;
  const std::span<const std::uint8_t> bytes = query.bytes();
  if (reads_byte_tables(type)) {
    counts_.fill(0);
    for (const std::uint8_t c : bytes) ++counts_[c];
    masks_valid_ = !bytes.empty() && bytes.size() <= 64;
    if (masks_valid_) {
      masks_.fill(0);
      for (std::size_t k = 0; k < bytes.size(); ++k) masks_[bytes[k]] |= std::uint64_t{1} << k;
    }
  }
  if (reads_token_cache(type) && query.kind == ElementKind::ascii) cache_.emplace(query.text());
}

double score_choice(ScorerType type, const PreparedQuery& query, const Element& choice,
                    double cutoff) {
  const Element& q = query.element();
  if (q.kind == ElementKind::missing || choice.kind == ElementKind::missing ||
      type == ScorerType::unknown) {
    return 0.0;
  }
  if (q.byte_form() && choice.byte_form()) {
    switch (type) {
      case ScorerType::ratio:
        return ratio_in_place(query, choice.bytes(), cutoff);
      case ScorerType::qratio:
        if (q.size == 0 || choice.size == 0) return 0.0;
        return ratio_in_place(query, choice.bytes(), cutoff);
      case ScorerType::partial_ratio:
        // Two empty sequences are alike, as for fuzz_partial_ratio.
        if (q.size == 0 && choice.size == 0) return apply_cutoff(100.0, cutoff);
        if (partial_ratio_ruled_out(query, choice.bytes(), cutoff)) return 0.0;
        return fuzz::partial_ratio_bytes(q.bytes(), choice.bytes(), cutoff);
      default:
        // The token scorers read text: raw bytes are decoded first, below.
        if (q.kind == ElementKind::ascii && choice.kind == ElementKind::ascii) {
          return score_ascii(type, query, choice, cutoff);
        }
    }
  }
  const fuzz::Cutoff limit = cutoff > 0.0 ? fuzz::Cutoff(cutoff) : std::nullopt;
  if (choice.kind == ElementKind::general) return score_seqs(type, query.seq(), choice.seq(), limit);
  const types::Seq view(choice.bytes());
  return score_seqs(type, query.seq(), view, limit);
}

double score_seqs(ScorerType type, const types::Seq& a, const types::Seq& b,
                  fuzz::Cutoff cutoff) {
  switch (type) {
    case ScorerType::ratio: return fuzz::ratio_of(a, b, cutoff);
    case ScorerType::qratio: return fuzz::qratio(a, b, cutoff);
    case ScorerType::wratio: return fuzz::wratio(a, b, cutoff);
    case ScorerType::partial_ratio: return fuzz::partial_ratio_of(a, b, cutoff);
    case ScorerType::token_sort_ratio: return fuzz::token_sort_ratio_of(a, b, cutoff);
    case ScorerType::partial_token_sort_ratio:
      return fuzz::partial_token_sort_ratio_of(a, b, cutoff);
    case ScorerType::token_set_ratio: return fuzz::token_set_ratio_of(a, b, cutoff);
    case ScorerType::partial_token_set_ratio:
      return fuzz::partial_token_set_ratio_of(a, b, cutoff);
    case ScorerType::token_ratio: return fuzz::token_ratio_of(a, b, cutoff);
    case ScorerType::partial_token_ratio: return fuzz::partial_token_ratio_of(a, b, cutoff);
    case ScorerType::unknown: break;
  }
  return 0.0;
}

}  // namespace vantomir::process
