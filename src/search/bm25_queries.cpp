/*
 * Runs queries against a built Bm25Index: full score lists in double or float, top-n retrieval,
 * batches spread across queries on the pool, per-term explanations, IDF and document vectors, a
 * proximity-boosted ranking, and two blends of BM25 with a FuzzyQuery string score. Most paths
 * first turn the query into QueryTerms with query_terms. When sparse_scoring() holds they then
 * take the sparse route (add_scores or for_each_match, touching only postings); otherwise they
 * score every document. Masks are applied after scoring, by zeroing scores or skipping documents.
 * Batch functions write query q into row q of a caller-owned row-major buffer.
 */
#include "search/bm25_queries.hpp"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "algorithms/common.hpp"
#include "parallel/pool.hpp"
#include "search/fuzzy_score.hpp"
#include "search/ranking.hpp"
#include "search/tokenise.hpp"

namespace vantomir::search {

namespace {

// max(bm25_candidates, 10 n), without wrapping around.
std::uint64_t candidate_count(std::uint64_t bm25_candidates, std::uint64_t n) {
  // saturating_mul keeps 10 n from wrapping for huge n; for example bm25_candidates 100 gives 100
  // at n 5 and 500 at n 50.
  return std::max(bm25_candidates, algorithms::saturating_mul(n, 10));
}

}  // namespace

std::vector<double> bm25_scores(const Bm25Index& index, std::string_view query,
                                Fuzziness fuzziness) {
  // The vector starts as +0.0 everywhere, which is what add_scores needs, hence zeroed=true.
  std::vector<double> scores(index.num_docs());
  bm25_scores_into(index, query, Mask{}, fuzziness, scores, /*zeroed=*/true);
  return scores;
}

std::vector<double> bm25_scores(const Bm25Index& index, std::string_view query, const Mask& mask,
                                Fuzziness fuzziness) {
  std::vector<double> scores(index.num_docs());
  bm25_scores_into(index, query, mask, fuzziness, scores, /*zeroed=*/true);
  return scores;
}

namespace {

// Taking `auto out` lets one body serve spans of double and float. Only the first
// min(allowed.size(), out.size()) documents are masked; documents beyond the end of allowed keep
// their scores.
void apply_mask(const Mask& mask, auto out) {
  if (!mask.present) return;
  const std::size_t masked = std::min(mask.allowed.size(), out.size());
  for (std::size_t i = 0; i < masked; ++i) {
    if (!mask.allowed[i]) out[i] = 0;
  }
}

}  // namespace

void bm25_scores_into(const Bm25Index& index, std::string_view query, const Mask& mask,
                      Fuzziness fuzziness, std::span<double> out, bool zeroed) {
  const std::vector<QueryTerm> terms = index.query_terms(query, fuzziness);
  // The sparse route runs only when the caller vouches that out is all +0.0, the weights are
  // non-negative and there is a term, since add_scores leaves untouched entries as they are.
  // Otherwise score() writes every entry, including for an empty query.
  if (zeroed && index.sparse_scoring() && !terms.empty()) {
    index.add_scores(terms, out);
  } else {
    index.score(terms, out);
  }
  // Masking last means a masked document reads 0 whichever route wrote it.
  apply_mask(mask, out);
}

void bm25_scores_into(const Bm25Index& index, std::string_view query, const Mask& mask,
                      Fuzziness fuzziness, std::span<float> out) {
  const std::vector<QueryTerm> terms = index.query_terms(query, fuzziness);
  // The float overload of score needs non-negative weights and at least one term. The other case
  // sums in double into a scratch list of out.size() entries and narrows each value on copy.
  if (index.sparse_scoring() && !terms.empty()) {
    index.score(terms, out);
  } else {
    // Weights of either sign are summed literally, in double precision.
    std::vector<double> scores(out.size());
    index.score(terms, scores);
    std::copy(scores.begin(), scores.end(), out.begin());
  }
  apply_mask(mask, out);
}

namespace {

// Calls visit(doc, score) in document order for the documents scoring above
// zero, masked-out documents left out.
template <class Visit>
void for_each_positive(const Bm25Index& index, std::span<const QueryTerm> terms,
                       const Mask& mask, Visit&& visit) {
  // Only strictly positive scores pass, so documents scoring zero or below never reach visit.
  const auto keep = [&](std::size_t d, double score) {
    if (score > 0.0 && !mask.excludes(d)) visit(d, score);
  };
  // Both branches visit in document order: for_each_match visits only documents holding some query
  // term, while the dense fallback scores the whole corpus and then filters.
  if (index.sparse_scoring()) {
    index.for_each_match(terms, keep);
    return;
  }
  std::vector<double> scores(index.num_docs());
  index.score(terms, scores);
  for (std::size_t d = 0; d < scores.size(); ++d) keep(d, scores[d]);
}

}  // namespace

std::vector<Ranked> bm25_top_n(const Bm25Index& index, std::string_view query, std::uint64_t n,
                               const Mask& mask, Fuzziness fuzziness) {
  // n == 0 returns before the query is analysed.
  if (n == 0) return {};
  const std::vector<QueryTerm> terms = index.query_terms(query, fuzziness);
  TopN top(n, index.num_docs());
  for_each_positive(index, terms, mask, [&](std::size_t d, double score) { top.offer(d, score); });
  return std::move(top).take();
}

std::vector<std::vector<double>> bm25_batch_scores(const Bm25Index& index,
                                                   std::span<const std::string_view> queries,
                                                   Fuzziness fuzziness) {
  std::vector<std::vector<double>> out(queries.size());
  // Queries are split into ranges on the pool. Each query writes only its own out[q], and the
  // index is only read.
  parallel::for_ranges(queries.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t q = begin; q < end; ++q) out[q] = bm25_scores(index, queries[q], fuzziness);
  });
  return out;
}

namespace {

template <class Score>
void batch_scores_into(const Bm25Index& index, std::span<const std::string_view> queries,
                       Fuzziness fuzziness, Score* out) {
  const std::size_t n = index.num_docs();
  parallel::for_ranges(queries.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t q = begin; q < end; ++q) {
      // Row q starts at q * n, so out must hold queries.size() * num_docs() scores; no mask
      // applies here.
      bm25_scores_into(index, queries[q], Mask{}, fuzziness, std::span<Score>(out + q * n, n));
    }
  });
}

}  // namespace

void bm25_batch_scores_into(const Bm25Index& index, std::span<const std::string_view> queries,
                            Fuzziness fuzziness, double* out) {
  batch_scores_into(index, queries, fuzziness, out);
}

void bm25_batch_scores_into(const Bm25Index& index, std::span<const std::string_view> queries,
                            Fuzziness fuzziness, float* out) {
  batch_scores_into(index, queries, fuzziness, out);
}

void bm25_retrieve(const Bm25Index& index, std::span<const std::string_view> queries,
                   std::uint64_t k, const Mask& mask, Fuzziness fuzziness, std::int64_t* ids,
                   float* scores) {
  // Each query fills exactly k slots. Slots past the hits get id -1 and score 0; for example k 3
  // with two hits gives ids [d0, d1, -1] and scores [s0, s1, 0].
  const auto width = static_cast<std::size_t>(k);
  parallel::for_ranges(queries.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t q = begin; q < end; ++q) {
      const std::vector<Ranked> top = bm25_top_n(index, queries[q], k, mask, fuzziness);
      std::int64_t* row_ids = ids + q * width;
      float* row_scores = scores + q * width;
      for (std::size_t i = 0; i < width; ++i) {
        const bool hit = i < top.size();
        row_ids[i] = hit ? static_cast<std::int64_t>(top[i].doc) : -1;
        row_scores[i] = hit ? static_cast<float>(top[i].score) : 0.0f;
      }
    }
  });
}

std::vector<ExplainRow> bm25_explain(const Bm25Index& index, std::string_view query,
                                     std::size_t d) {
  std::vector<ExplainRow> rows;
  // Each analysed query term gets one row, repeats included. A term no document has gets idf 0. A
  // term that document d lacks gets weight 0, so its contribution idf * weight is 0.
  index.for_each_analysed(query, [&](std::string_view term) {
    const std::uint32_t id = index.vocabulary().find(term);
    double idf = 0.0;
    double weight = 0.0;
    if (id != kNoTerm) {
      idf = index.idf(id);
      weight = index.weight(id, d).value_or(0.0);
    }
    rows.push_back({std::string(term), idf, weight, idf * weight});
  });
  return rows;
}

// Pairs come out in term-id order, one per vocabulary term.
std::vector<std::pair<std::string_view, double>> bm25_idf_map(const Bm25Index& index) {
  const Vocabulary& vocabulary = index.vocabulary();
  std::vector<std::pair<std::string_view, double>> out;
  out.reserve(vocabulary.size());
  for (std::uint32_t t = 0; t < vocabulary.size(); ++t) {
    out.emplace_back(vocabulary.term(t), index.idf(t));
  }
  return out;
}

std::vector<std::pair<std::string_view, double>> bm25_document_vector(const Bm25Index& index,
                                                                      std::size_t d) {
  std::vector<std::pair<std::string_view, double>> out;
  // Each distinct term once, in order of first occurrence.
  absl::flat_hash_set<std::uint32_t> seen;
  for (const std::uint32_t t : index.tokens(d)) {
    // t comes from document d's own tokens, so weight(t, d) always holds a value here.
    if (seen.insert(t).second) out.emplace_back(index.vocabulary().term(t), *index.weight(t, d));
  }
  return out;
}

namespace {

// Positions of the query's distinct terms in one document at a time.
class QueryPositions {
 public:
  // Each distinct known term gets a slot in order of first occurrence. try_emplace keeps the first
  // slot for a repeat, and kNoTerm entries get none.
  explicit QueryPositions(std::span<const std::uint32_t> query) {
    for (const std::uint32_t t : query) {
      if (t != kNoTerm) slot_.try_emplace(t, static_cast<std::uint32_t>(slot_.size()));
    }
    positions_.resize(slot_.size());
  }

  void collect(std::span<const std::uint32_t> document) {
    // Lists are cleared first so one object can be reused document after document. Positions are
    // pushed in increasing i, which keeps them ascending as within() requires.
    for (auto& list : positions_) list.clear();
    for (std::size_t i = 0; i < document.size(); ++i) {
      const auto found = slot_.find(document[i]);
      if (found != slot_.end()) positions_[found->second].push_back(i);
    }
  }

  // Positions of query term t (empty when absent or unknown).
  std::span<const std::size_t> of(std::uint32_t t) const {
    const auto found = slot_.find(t);
    if (found == slot_.end()) return {};
    return positions_[found->second];
  }

 private:
  absl::flat_hash_map<std::uint32_t, std::uint32_t> slot_;
  std::vector<std::vector<std::size_t>> positions_;
};

// Whether some x of `a` and y of `b` (both ascending) lie within `window`.
bool within(std::span<const std::size_t> a, std::span<const std::size_t> b, std::uint64_t window) {
  // This is a two-pointer walk that advances whichever position is smaller, since its gap to later
  // positions in the other list only grows. Example: a {2, 9}, b {5}, window 2 gives gap 3, then
  // gap 4, so the result is false.
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const std::size_t gap = a[i] < b[j] ? b[j] - a[i] : a[i] - b[j];
    if (gap <= window) return true;
    if (a[i] < b[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  return false;
}

double proximity_fraction(std::span<const std::uint32_t> query, const QueryPositions& positions,
                          std::uint64_t window) {
  // The result is the fraction of adjacent query pairs whose terms occur within the window. A pair
  // with an unknown term never counts, because of() returns empty for it. With three terms and
  // only the first pair close, the result is 0.5; a single term gives 1 when it is present.
  const std::size_t m = query.size();
  if (m == 0) return 0.0;
  if (m == 1) return positions.of(query[0]).empty() ? 0.0 : 1.0;
  std::size_t satisfied = 0;
  for (std::size_t i = 0; i + 1 < m; ++i) {
    const auto a = positions.of(query[i]);
    const auto b = positions.of(query[i + 1]);
    if (!a.empty() && !b.empty() && within(a, b, window)) ++satisfied;
  }
  return static_cast<double>(satisfied) / static_cast<double>(m - 1);
}

}  // namespace

std::vector<Ranked> bm25_top_n_phrase(const Bm25Index& index, std::string_view query,
                                      std::uint64_t n, std::uint64_t window, double boost,
                                      Fuzziness fuzziness) {
  // Proximity counts the query's own terms; expansions only add to scores.
  const std::vector<std::uint32_t> terms = index.query_ids(query);
  const std::vector<QueryTerm> scored = index.query_terms(query, fuzziness);
  QueryPositions positions(terms);
  std::vector<Ranked> boosted;
  // Every positive-scoring document is gathered before any cut, because the boost can reorder
  // documents; trimming to n first could drop one that the boost lifts.
  for_each_positive(index, scored, Mask{},
                    [&](std::size_t d, double score) { boosted.push_back({score, d}); });
  for (Ranked& r : boosted) {
    positions.collect(index.tokens(r.doc));
    const double p = proximity_fraction(terms, positions, window);
    // The score is multiplied by 1 + p (boost - 1): p 0 leaves it unchanged, p 1 multiplies it by
    // boost. For example boost 2 and p 0.5 give 1.5 times the score.
    r.score = (p * (boost - 1.0) + 1.0) * r.score;
  }
  sort_best_first(boosted);
  keep_first(boosted, n);
  return boosted;
}

std::vector<Ranked> fuzzy_only(const Bm25Index& index, std::string_view query, std::uint64_t n) {
  if (n == 0) return {};
  // Every document's text is scored. Because positive_only is false, documents scoring zero can
  // still fill the n slots.
  FuzzyQuery fuzzy(query);
  std::vector<double> scores(index.num_docs());
  for (std::size_t d = 0; d < scores.size(); ++d) scores[d] = fuzzy.score(index.document(d));
  return select_top(scores, n, /*positive_only=*/false);
}

std::vector<Ranked> top_n_fuzzy(const Bm25Index& index, std::string_view query, std::uint64_t n,
                                std::uint64_t bm25_candidates, double fuzzy_weight,
                                Fuzziness fuzziness) {
  std::vector<Ranked> ranked =
      bm25_top_n(index, query, candidate_count(bm25_candidates, n), Mask{}, fuzziness);
  // With no BM25 candidates the ranking falls back to the fuzzy score alone.
  if (ranked.empty()) return fuzzy_only(index, query, n);
  double hi = 0.0;
  double lo = std::numeric_limits<double>::max();
  for (const Ranked& r : ranked) {
    hi = std::fmax(hi, r.score);
    lo = std::fmin(lo, r.score);
  }
  // BM25 scores are min-max scaled into [0, 1]. The 1e-10 floor avoids dividing by zero when all
  // candidates tie, in which case each scaled value is 0. Example: hi 8, lo 2, score 5 scales to
  // 0.5; with fuzzy_weight 0.3 and f 0.9 the result is 0.35 + 0.27 = 0.62.
  const double range = std::fmax(hi - lo, 1e-10);
  FuzzyQuery fuzzy(query);
  for (Ranked& r : ranked) {
    const double f = fuzzy.score(index.document(r.doc));
    r.score = ((r.score - lo) / range) * (1.0 - fuzzy_weight) + f * fuzzy_weight;
  }
  sort_best_first(ranked);
  keep_first(ranked, n);
  return ranked;
}

std::vector<Ranked> top_n_rrf(const Bm25Index& index, std::string_view query, std::uint64_t n,
                              std::uint64_t bm25_candidates, std::uint64_t rrf_k,
                              const Mask& mask, Fuzziness fuzziness) {
  const std::size_t count = index.num_docs();
  const std::vector<Ranked> bm25 =
      bm25_top_n(index, query, candidate_count(bm25_candidates, n), mask, fuzziness);

  // The candidates, by accumulator index: the BM25 list (texts mapped to
  // their last document; BM25T keeps each once), or every admitted document.
  std::vector<std::size_t> candidates;
  // BM25 hits are mapped to the last document with the same text. Only BM25T drops repeats through
  // `taken`, so under the other variants one id can be listed more than once.
  if (!bm25.empty()) {
    std::vector<bool> taken;
    const bool distinct = index.variant() == Bm25Variant::t;
    if (distinct) taken.assign(count, false);
    for (const Ranked& r : bm25) {
      const std::size_t id = index.last_with_same_text(r.doc);
      if (distinct) {
        if (taken[id]) continue;
        taken[id] = true;
      }
      candidates.push_back(id);
    }
  } else {
    for (std::size_t d = 0; d < count; ++d) {
      // With no BM25 hits, every document the mask strictly admits becomes a candidate.
      if (mask.admits_strictly(d)) candidates.push_back(d);
    }
  }

  FuzzyQuery fuzzy(query);
  std::vector<Ranked> fuzzy_ranking;
  fuzzy_ranking.reserve(candidates.size());
  for (const std::size_t id : candidates) {
    fuzzy_ranking.push_back({fuzzy.score(index.document(id)), id});
  }
  sort_best_first(fuzzy_ranking);

  // fused is indexed by document. Rank r + 1 in each list adds fusion_term(rrf_k, r + 1), and the
  // BM25 ranks are added at the mapped id, so hits sharing a text pool into one entry.
  std::vector<double> fused(count, 0.0);
  for (std::size_t r = 0; r < bm25.size(); ++r) {
    fused[index.last_with_same_text(bm25[r].doc)] += fusion_term(rrf_k, r + 1);
  }
  for (std::size_t r = 0; r < fuzzy_ranking.size(); ++r) {
    fused[fuzzy_ranking[r].doc] += fusion_term(rrf_k, r + 1);
  }
  std::vector<Ranked> out;
  out.reserve(fuzzy_ranking.size());
  // Only fuzzy-ranked candidates are output, each with its fused total.
  for (const Ranked& f : fuzzy_ranking) out.push_back({fused[f.doc], f.doc});
  sort_best_first(out);
  keep_first(out, n);
  return out;
}

}  // namespace vantomir::search
