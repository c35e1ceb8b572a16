// The hybrid search index: one BM25 index of a chosen kind over the corpus,
// optional dense document embeddings and optional metadata records, and the
// fused search that combines a BM25, a fuzzy and a dense ranking by
// Reciprocal Rank Fusion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filter/record_store.hpp"
#include "frame/error.hpp"
#include "search/bm25_index.hpp"
#include "search/bm25_queries.hpp"
#include "search/index_file.hpp"
#include "search/ranking.hpp"

namespace vantomir::hybrid {

struct HybridIndex {
  search::Bm25Index bm25;
  std::string algorithm;        // as given; "bm25" when not given
  std::optional<double> delta;  // as given
  bool has_vectors = false;
  std::size_t dim = 0;
  std::vector<float> embeddings;  // num_docs × dim, row after row
  std::vector<float> norms;       // per document; 1 for a zero vector
  std::optional<filter::RecordStore> metadata;

  std::size_t num_docs() const { return bm25.num_docs(); }
  const float* embedding(std::size_t d) const { return embeddings.data() + d * dim; }
};

// The BM25 kind named by `algorithm` ("bm25", "bm25l", "bm25+", "bm25t"),
// with the delta it takes; an error for any other name.
struct Bm25Choice {
  search::Bm25Variant variant;
  double delta;
};
frame::Result<Bm25Choice> choose_bm25(std::string_view algorithm, std::optional<double> delta);

// Builds the index; `embeddings` holds num_docs rows of `dim` floats when
// present (the caller has checked the shape).
HybridIndex build_hybrid_index(search::TextStore corpus, search::Bm25Params params,
                               Bm25Choice choice, std::string algorithm,
                               std::optional<double> delta,
                               std::optional<std::vector<float>> embeddings, std::size_t dim);

// The index as a saved-file payload (see search/index_file.hpp), and back;
// `read_hybrid` reports a damaged payload through `in.problem`, and a
// metadata text that fails to parse as an error.
void write_hybrid(const HybridIndex& index, search::FileWriter& out);
frame::Result<bool> read_hybrid(search::FileReader& in, HybridIndex& out);

struct SearchRequest {
  std::string_view query;
  const std::vector<float>* query_embedding = nullptr;  // null: no dense ranking
  std::uint64_t n = 5;
  std::uint64_t rrf_k = 60;
  std::uint64_t bm25_candidates = 100;
  search::Fuzziness fuzziness;
};

// Candidates best first by fused score, at most n; `doc` is the document
// (the last one with its text that the mask admits) and `score` the fused
// score.  A query vector given to an index without embeddings is an error.
frame::Result<std::vector<search::Ranked>> hybrid_search(const HybridIndex& index,
                                                         const SearchRequest& request,
                                                         const search::Mask& mask);

}  // namespace vantomir::hybrid
