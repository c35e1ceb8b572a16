/*
 * Runs a hybrid search over a BM25 index, optional dense document embeddings and optional metadata
 * records, and saves and loads that index. A search takes the BM25 top hits and maps each hit to
 * the representative document for its text. It collects the distinct representatives as
 * candidates, or takes every admitted document when BM25 finds nothing. It ranks the candidates
 * again by fuzzy score and, when a query vector is given, by cosine similarity. It then sums a
 * fusion term per rank from each ranking into one fused score. Writing and reading must keep the
 * same field order.
 */
#include "hybrid/hybrid_index.hpp"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "algorithms/common.hpp"
#include "hybrid/dense.hpp"
#include "parallel/pool.hpp"
#include "filter/json_writer.hpp"
#include "search/fuzzy_score.hpp"

namespace vantomir::hybrid {
namespace {

using search::fusion_term;
using search::Ranked;

// Above this many candidates their fuzzy and dense scores are computed on
// the pool.
constexpr std::size_t kParallelCandidates = 2000;

// Euclidean length of x. A zero vector gets 1 instead of 0, so the cosine division below never
// divides by zero, and such a vector scores 0.
float norm_of(const float* x, std::size_t n) {
  const float sum = dot(x, x, n);
  return sum > 0.0f ? std::sqrt(sum) : 1.0f;
}

// Calls body(begin, end) over [0, count), on the pool for large counts.
template <class Body>
void over_candidates(std::size_t count, Body&& body) {
  if (count > kParallelCandidates) {
    parallel::for_ranges(count, body, 256);
  } else {
    body(0, count);
  }
}

// The document a BM25 hit stands for: the last document with its text, or
// under a mask the last admitted one.  Every admitted copy of a text scores
// alike, so the BM25 list holds them all (unless it is cut short), and the
// largest index among them is the last admitted copy.
std::vector<std::size_t> representatives(const HybridIndex& index,
                                         const std::vector<Ranked>& bm25,
                                         const search::Mask& mask) {
  std::vector<std::size_t> out(bm25.size());
  // Every hit first maps to the last document sharing its text. Without a mask that is the answer.
  for (std::size_t i = 0; i < bm25.size(); ++i) out[i] = index.bm25.last_with_same_text(bm25[i].doc);
  if (!mask.present) return out;
  absl::flat_hash_map<std::size_t, std::size_t> last_admitted;
  for (std::size_t i = 0; i < bm25.size(); ++i) {
    // Keyed by representative, keep the largest admitted index among hits with that text. For
    // example, equal texts at 2, 5 and 9 with only 2 and 5 admitted: the key is 9 and the value
    // becomes max(2, 5) = 5.
    auto [slot, fresh] = last_admitted.try_emplace(out[i], bm25[i].doc);
    if (!fresh) slot->second = std::max(slot->second, bm25[i].doc);
  }
  // The lookup cannot miss, because every out[i] was inserted by the loop above.
  for (std::size_t& d : out) d = last_admitted.find(d)->second;
  return out;
}

std::vector<std::size_t> candidates_of(const HybridIndex& index,
                                       const std::vector<std::size_t>& hits,
                                       const search::Mask& mask) {
  std::vector<std::size_t> candidates;
  const std::size_t count = index.num_docs();
  // With no BM25 hits, every document the mask strictly admits becomes a candidate. The fuzzy and
  // dense rankings then still have something to rank.
  if (hits.empty()) {
    for (std::size_t d = 0; d < count; ++d) {
      if (mask.admits_strictly(d)) candidates.push_back(d);
    }
    return candidates;
  }
  // Each document is a candidate once.
  std::vector<bool> taken(count, false);
  candidates.reserve(hits.size());
  for (const std::size_t id : hits) {
    if (taken[id]) continue;
    taken[id] = true;
    candidates.push_back(id);
  }
  return candidates;
}

std::vector<Ranked> fuzzy_ranking(const HybridIndex& index, std::string_view query,
                                  const std::vector<std::size_t>& candidates) {
  std::vector<Ranked> ranked(candidates.size());
  over_candidates(candidates.size(), [&](std::size_t begin, std::size_t end) {
    // Each range builds its own FuzzyQuery, so parallel workers share no query state.
    search::FuzzyQuery fuzzy(query);
    for (std::size_t i = begin; i < end; ++i) {
      // Results go into slot i, so workers write disjoint slots and no locking is needed.
      ranked[i] = {fuzzy.score(index.bm25.document(candidates[i])), candidates[i]};
    }
  });
  search::sort_best_first(ranked);
  return ranked;
}

std::vector<Ranked> dense_ranking(const HybridIndex& index, const std::vector<float>& query,
                                  const std::vector<std::size_t>& candidates) {
  const float query_norm = norm_of(query.data(), query.size());
  std::vector<Ranked> ranked(candidates.size());
  over_candidates(candidates.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::size_t d = candidates[i];
      // Cosine similarity, using the per-document norms computed at build or load time.
      const float similarity =
          dot(query.data(), index.embedding(d), index.dim) / (query_norm * index.norms[d]);
      ranked[i] = {similarity, d};
    }
  });
  search::sort_best_first(ranked);
  return ranked;
}

}  // namespace

frame::Result<Bm25Choice> choose_bm25(std::string_view algorithm, std::optional<double> delta) {
  if (algorithm == "bm25") return Bm25Choice{search::Bm25Variant::okapi, 0.0};
  // BM25L defaults delta to 0.5 and BM25+ to 1.0. Okapi and BM25T ignore any delta given.
  if (algorithm == "bm25l") return Bm25Choice{search::Bm25Variant::l, delta.value_or(0.5)};
  if (algorithm == "bm25+") return Bm25Choice{search::Bm25Variant::plus, delta.value_or(1.0)};
  if (algorithm == "bm25t") return Bm25Choice{search::Bm25Variant::t, 0.0};
  return frame::Error::value("Unknown BM25 algorithm '" + std::string(algorithm) +
                             "'. Expected 'bm25', 'bm25l', 'bm25+', or 'bm25t'");
}

HybridIndex build_hybrid_index(search::TextStore corpus, search::Bm25Params params,
                               Bm25Choice choice, std::string algorithm,
                               std::optional<double> delta,
                               std::optional<std::vector<float>> embeddings, std::size_t dim) {
  // The chosen delta replaces any delta in params, and normalization is forced off.
  params.delta = choice.delta;
  params.normalize = false;
  // Positional initialization follows the field order: bm25, algorithm, delta, no vectors, dim 0,
  // empty embeddings and norms, no metadata.
  HybridIndex index{search::Bm25Index::build(choice.variant, params, std::move(corpus)),
                    std::move(algorithm), delta, false, 0, {}, {}, std::nullopt};
  if (embeddings) {
    index.has_vectors = true;
    index.dim = dim;
    index.embeddings = std::move(*embeddings);
    index.embeddings.shrink_to_fit();
    index.norms.resize(index.num_docs());
    for (std::size_t d = 0; d < index.num_docs(); ++d) {
      // Norms are computed once per document, so each search only takes dot products.
      index.norms[d] = norm_of(index.embedding(d), dim);
    }
  }
  return index;
}

void write_hybrid(const HybridIndex& index, search::FileWriter& out) {
  search::IndexFile::write(index.bm25, out);
  out.text(index.algorithm);
  // The optional delta is stored as a flag plus a value, 0.0 when absent, so the layout is fixed.
  out.u64(index.delta ? 1 : 0);
  out.f64(index.delta.value_or(0.0));
  out.u64(index.has_vectors ? 1 : 0);
  out.u64(index.dim);
  out.array(index.embeddings);
  out.u64(index.metadata ? 1 : 0);
  // Metadata is saved as one JSON text per document. The texts section is written even when empty,
  // because read_hybrid always reads it.
  search::TextStore texts;
  if (index.metadata) {
    const filter::JsonWriter writer(index.metadata->keys());
    std::string text;
    for (std::size_t d = 0; d < index.metadata->size(); ++d) {
      text.clear();
      writer.write(index.metadata->record(d), text);
      texts.push_back(text);
    }
  }
  out.texts(texts);
}

frame::Result<bool> read_hybrid(search::FileReader& in, HybridIndex& out) {
  HybridIndex index;
  std::uint64_t has_delta = 0;
  double delta = 0.0;
  std::uint64_t has_vectors = 0;
  std::uint64_t dim = 0;
  std::uint64_t has_metadata = 0;
  if (!search::IndexFile::read(in, index.bm25) || !in.text(index.algorithm) ||
      !in.u64(has_delta) || !in.f64(delta) || !in.u64(has_vectors) || !in.u64(dim) ||
      !in.array(index.embeddings)) {
    // A plain false means the reader itself failed and has already recorded why.
    return false;
  }
  if (has_delta > 1 || has_vectors > 1) return in.fail("is corrupted (header fields)");
  auto choice = choose_bm25(index.algorithm, std::nullopt);
  // The stored name must be a known algorithm and must match the variant of the loaded BM25 index.
  if (!choice || choice.value().variant != index.bm25.variant()) {
    return in.fail("is corrupted (algorithm)");
  }
  const std::size_t n = index.num_docs();
  const std::size_t floats = index.embeddings.size();
  // Without vectors, dim and float count must both be 0. With dim 0, no floats. Otherwise floats
  // must equal n × dim, so 3 documents of dim 4 need exactly 12.
  const bool shaped = has_vectors == 0 ? dim == 0 && floats == 0
                      : dim == 0       ? floats == 0
                                       : floats % dim == 0 && floats / dim == n;
  if (!shaped) {
    return in.fail("is corrupted (embeddings)");
  }
  search::TextStore texts;
  if (!in.u64(has_metadata) || !in.texts(texts)) return false;
  if (has_metadata > 1 || (has_metadata == 1 ? texts.size() != n : texts.size() != 0)) {
    return in.fail("is corrupted (metadata)");
  }
  if (!in.at_end()) return in.fail("is corrupted (trailing data)");
  // Fields are committed only after every check passes. On any failure, out is left unchanged.
  if (has_delta == 1) index.delta = delta;
  index.has_vectors = has_vectors == 1;
  index.dim = static_cast<std::size_t>(dim);
  if (index.has_vectors) {
    index.norms.resize(n);
    for (std::size_t d = 0; d < n; ++d) index.norms[d] = norm_of(index.embedding(d), index.dim);
  }
  if (has_metadata == 1) {
    filter::RecordStoreBuilder builder(n);
    // A metadata text that fails to parse returns its error here, still before out is touched.
    for (std::size_t d = 0; d < n; ++d) VANTOMIR_TRY(builder.add(texts[d]));
    index.metadata = std::move(builder).finish();
  }
  out = std::move(index);
  return true;
}

frame::Result<std::vector<Ranked>> hybrid_search(const HybridIndex& index,
                                                 const SearchRequest& request,
                                                 const search::Mask& mask) {
  // Request errors are reported before the n == 0 shortcut, so a bad request fails even when it
  // asks for nothing.
  if (!index.has_vectors && request.query_embedding != nullptr) {
    return frame::Error::value(
        "query_embedding given, but the index was built without embeddings");
  }
  const bool dense = index.has_vectors && request.query_embedding != nullptr;
  if (dense && request.query_embedding->size() != index.dim) {
    return frame::Error::value("query_embedding has " +
                               std::to_string(request.query_embedding->size()) +
                               " dims, expected " + std::to_string(index.dim));
  }
  if (request.n == 0) return std::vector<Ranked>{};
  // BM25 fetches at least ten times n, with saturation guarding the multiply. For example, n = 5
  // with 100 BM25 candidates gives max(100, 50) = 100.
  const std::uint64_t k = std::max(request.bm25_candidates, algorithms::saturating_mul(request.n, 10));
  const std::vector<Ranked> bm25 =
      search::bm25_top_n(index.bm25, request.query, k, mask, request.fuzziness);
  const std::vector<std::size_t> hits = representatives(index, bm25, mask);
  const std::vector<std::size_t> candidates = candidates_of(index, hits, mask);

  // Indexed by document id. Only candidate slots are read back below.
  std::vector<double> fused(index.num_docs(), 0.0);
  for (std::size_t r = 0; r < hits.size(); ++r) {
    // Ranks are one-based: the first hit adds fusion_term(rrf_k, 1).
    fused[hits[r]] += fusion_term(request.rrf_k, r + 1);
  }
  const auto add_ranking = [&](const std::vector<Ranked>& ranking) {
    for (std::size_t r = 0; r < ranking.size(); ++r) {
      fused[ranking[r].doc] += fusion_term(request.rrf_k, r + 1);
    }
  };
  add_ranking(fuzzy_ranking(index, request.query, candidates));
  if (dense) add_ranking(dense_ranking(index, *request.query_embedding, candidates));

  std::vector<Ranked> out;
  out.reserve(candidates.size());
  // Only candidates are returned, each with the sum of its terms from every ranking.
  for (const std::size_t d : candidates) out.push_back({fused[d], d});
  search::sort_best_first(out);
  search::keep_first(out, request.n);
  return out;
}

}  // namespace vantomir::hybrid
