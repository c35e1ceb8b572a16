// What the BM25 classes answer, on plain data: scores, masked scores, top-N,
// batches, explanations, phrase-proximity boost, and the re-rankings that
// mix BM25 with fuzzy similarity of the raw texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "search/bm25_index.hpp"
#include "search/ranking.hpp"

namespace vantomir::search {

// An optional mask over the documents: document i is left out when
// i < size and allowed[i] is false.
struct Mask {
  bool present = false;
  std::vector<std::uint8_t> allowed;

  bool excludes(std::size_t i) const { return present && i < allowed.size() && !allowed[i]; }
  // The stricter reading of the rank-fusion fallback: documents beyond the
  // end of the mask are not candidates.
  bool admits_strictly(std::size_t i) const {
    return !present || (i < allowed.size() && allowed[i]);
  }
};

std::vector<double> bm25_scores(const Bm25Index& index, std::string_view query,
                                Fuzziness fuzziness = {});
std::vector<double> bm25_scores(const Bm25Index& index, std::string_view query, const Mask& mask,
                                Fuzziness fuzziness = {});
// The scores into `out` (num_docs values), masked-out documents 0.  With
// `zeroed` (every value +0.0 on entry), only the query's postings are
// written where that gives the scores.
void bm25_scores_into(const Bm25Index& index, std::string_view query, const Mask& mask,
                      Fuzziness fuzziness, std::span<double> out, bool zeroed = false);
// The same in single precision (see Bm25Index::score), every value written:
// half the memory for callers that keep float32 arrays.
void bm25_scores_into(const Bm25Index& index, std::string_view query, const Mask& mask,
                      Fuzziness fuzziness, std::span<float> out);
std::vector<Ranked> bm25_top_n(const Bm25Index& index, std::string_view query, std::uint64_t n,
                               const Mask& mask, Fuzziness fuzziness = {});
// One score list per query, the queries spread over the pool.
std::vector<std::vector<double>> bm25_batch_scores(const Bm25Index& index,
                                                   std::span<const std::string_view> queries,
                                                   Fuzziness fuzziness = {});
// Row q of `out` (queries × num_docs) gets the scores of query q.
void bm25_batch_scores_into(const Bm25Index& index, std::span<const std::string_view> queries,
                            Fuzziness fuzziness, double* out);
void bm25_batch_scores_into(const Bm25Index& index, std::span<const std::string_view> queries,
                            Fuzziness fuzziness, float* out);
// The k best documents of each query by index, best first: row q of `ids`
// and `scores` (queries × k) gets query q's, padded with -1 and 0.
void bm25_retrieve(const Bm25Index& index, std::span<const std::string_view> queries,
                   std::uint64_t k, const Mask& mask, Fuzziness fuzziness, std::int64_t* ids,
                   float* scores);

struct ExplainRow {
  std::string term;
  double idf;
  double weight;
  double product;
};
// Requires d < index.num_docs().
std::vector<ExplainRow> bm25_explain(const Bm25Index& index, std::string_view query, std::size_t d);

// (term, idf) of every term, and (term, weight) of every term of document d.
std::vector<std::pair<std::string_view, double>> bm25_idf_map(const Bm25Index& index);
std::vector<std::pair<std::string_view, double>> bm25_document_vector(const Bm25Index& index,
                                                                      std::size_t d);

// Top-N with each score multiplied by 1 + (boost - 1) p, p the fraction of
// adjacent query-term pairs found within `window` positions of each other in
// the document (for a one-term query, 1 when the document holds the term).
std::vector<Ranked> bm25_top_n_phrase(const Bm25Index& index, std::string_view query,
                                      std::uint64_t n, std::uint64_t window, double boost,
                                      Fuzziness fuzziness = {});

// Re-ranking with fuzzy similarity.
std::vector<Ranked> fuzzy_only(const Bm25Index& index, std::string_view query, std::uint64_t n);
std::vector<Ranked> top_n_fuzzy(const Bm25Index& index, std::string_view query, std::uint64_t n,
                                std::uint64_t bm25_candidates, double fuzzy_weight,
                                Fuzziness fuzziness = {});
std::vector<Ranked> top_n_rrf(const Bm25Index& index, std::string_view query, std::uint64_t n,
                              std::uint64_t bm25_candidates, std::uint64_t rrf_k, const Mask& mask,
                              Fuzziness fuzziness = {});

}  // namespace vantomir::search
