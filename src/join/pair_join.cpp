#include "join/pair_join.hpp"

#include <algorithm>
#include <memory>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "algorithms/lcs.hpp"
#include "algorithms/lcs_scan.hpp"
#include "algorithms/pattern_mask.hpp"
#include "join/float_ranking.hpp"
#include "join/join_index.hpp"
#include "join/scored_join.hpp"
#include "parallel/pool.hpp"
#include "search/fuzzy_score.hpp"

namespace vantomir::join {

namespace {

// Each worker takes about this many chunks of the source array, so that
// uneven elements still balance while per-chunk scratch stays rare.
constexpr std::size_t kChunksPerThread = 16;

// How many hits ahead of the fuzzy scoring a target's text is fetched.
constexpr std::size_t kFetchAhead = 4;

// 1 / (rrf_k + rank), the sum formed exactly before the one rounding.
double fusion_term(std::uint64_t rrf_k, std::size_t rank) {
  const unsigned __int128 denominator = static_cast<unsigned __int128>(rrf_k) + rank;
  return 1.0 / static_cast<double>(denominator);
}

struct Scored {
  double score;
  std::uint32_t tgt;
};

// Best first, NaN after every number; equal scores by target index, so
// that a join gives the same rows on every run.
bool better(const Scored& a, const Scored& b) {
  const bool a_nan = std::isnan(a.score);
  const bool b_nan = std::isnan(b.score);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.score != b.score) return a.score > b.score;
  return a.tgt < b.tgt;
}

// compute_fuzzy_score of one query against many documents: for an ASCII
// query the pattern masks are built once, and ASCII documents are scanned
// against them; other pairs go through code points, with buffers kept from
// one query to the next.
class FuzzyScorer {
 public:
  void prepare(std::string_view query) {
    query_ = query;
    ascii_ = search::fuzzy_detail::is_ascii(query);
    query_points_ready_ = false;
    multi_.reset();
    if (!ascii_ || query.empty()) return;
    const auto bytes = search::fuzzy_detail::bytes_of(query);
    if (query.size() <= 64) {
      single_.build_full(bytes);
    } else {
      multi_.emplace(bytes, bytes);
    }
  }

  // `ascii`: the document is known to hold ASCII characters only.
  double score(std::string_view document, bool ascii) {
    using namespace search::fuzzy_detail;
    if (ascii_ && ascii) {
      const std::uint64_t total = query_.size() + document.size();
      if (total == 0) return 1.0;
      const auto text = bytes_of(document);
      std::uint64_t lcs = 0;
      if (query_.empty() || document.empty()) {
        lcs = 0;
      } else if (multi_) {
        lcs = multi_->run(text);
      } else {
        lcs = algorithms::lcs_detail::scan64(single_, query_.size(), text, 0);
      }
      return 1.0 - static_cast<double>(total - 2 * lcs) / static_cast<double>(total);
    }
    if (!query_points_ready_) {
      decode_code_points(query_, query_points_);
      query_points_ready_ = true;
    }
    decode_code_points(document, document_points_);
    return normalised_similarity(std::span<const std::uint32_t>(query_points_),
                                 std::span<const std::uint32_t>(document_points_));
  }

 private:
  std::string_view query_;
  bool ascii_ = true;
  algorithms::PatternMask64<std::uint8_t> single_;
  std::optional<algorithms::LcsScanMulti<std::uint8_t>> multi_;
  bool query_points_ready_ = false;
  std::vector<std::uint32_t> query_points_;
  std::vector<std::uint32_t> document_points_;
};

// Per-target state of one source element.  Zero for every target between
// elements: after an element only its candidates are reset.
struct Slot {
  double text_raw;
  double text_rank;
  double sparse_rank;
  double dense_rank;
  float sparse_raw;
  float dense_raw;
};

enum Flag : std::uint8_t { kCandidate = 1, kHit = 2 };

struct Pair {
  const JoinSettings& settings;
  const JoinArray& source;
  const JoinArray& target;
  const Bm25Index* index;  // null when no index was needed
  std::uint64_t n;
  std::optional<double> cutoff;
  // 1 / (rrf_k + r) for every rank r a list of targets can hold.
  std::vector<double> rank_terms;
};

// A chunk's scratch data, allocated once and reused for all its elements.
class Chunk {
 public:
  explicit Chunk(const Pair& pair)
      : pair_(pair),
        slots_(pair.target.size(), Slot{}),
        bm25_(pair.target.size(), 0.0f),
        flags_(pair.target.size(), 0) {}

  void join(std::size_t s, std::vector<JoinRow>& out);

 private:
  void add_candidate(std::uint32_t t) {
    if (flags_[t] & kCandidate) return;
    flags_[t] |= kCandidate;
    candidates_.push_back(t);
  }
  void score_bm25(std::string_view text, bool sparse_fallback);
  void text_channel(std::string_view text, bool sparse_fallback);
  void sparse_channel(std::size_t s);
  void dense_channel(std::size_t s);
  // Enters every target of the sorted `ranking` as a candidate and adds the
  // RRF term of its rank to `rank` (and to `also`, when given).
  void add_ranks(const FloatRanking& ranking, double Slot::*rank, double Slot::*also = nullptr);
  void emit(std::size_t s, std::uint8_t channels, std::vector<JoinRow>& out);

  const Pair& pair_;
  std::vector<Slot> slots_;
  std::vector<float> bm25_;
  std::vector<std::uint8_t> flags_;
  std::vector<std::uint32_t> candidates_;
  std::vector<std::uint32_t> touched_;  // BM25 hits in order of first contribution
  FloatRanking hits_;                   // BM25 hits, then sorted
  FloatRanking ranking_;                // sparse or dense products
  std::vector<Scored> fuzzy_;
  std::vector<Scored> fused_;
  std::string term_scratch_;
  FuzzyScorer fuzzy_scorer_;
};

// The hits, best first.  Used by the text channel and by the sparse
// channel's fallback, which then reports the BM25 score as its own.
void Chunk::score_bm25(std::string_view text, bool sparse_fallback) {
  pair_.index->score(text, term_scratch_, [&](std::uint32_t d, float contribution) {
    if (!(flags_[d] & kHit)) {
      flags_[d] |= kHit;
      touched_.push_back(d);
    }
    bm25_[d] += contribution;
  });
  // Drained and zeroed as read.
  hits_.clear();
  for (const std::uint32_t d : touched_) {
    const float score = bm25_[d];
    hits_.push(score, d);
    if (sparse_fallback) slots_[d].sparse_raw = score;
    bm25_[d] = 0.0f;
    flags_[d] &= static_cast<std::uint8_t>(~kHit);
  }
  touched_.clear();
  hits_.sort();
}

void Chunk::add_ranks(const FloatRanking& ranking, double Slot::*rank, double Slot::*also) {
  const double* terms = pair_.rank_terms.data();
  for (std::size_t r = 0; r < ranking.size(); ++r) {
    const std::uint32_t t = ranking[r].tgt;
    add_candidate(t);
    Slot& slot = slots_[t];
    slot.*rank += terms[r + 1];
    if (also) slot.*also += terms[r + 1];
  }
}

// BM25 hits ranked, the first bm25_candidates re-ranked by fuzzy
// similarity; each hit gets an RRF term for its BM25 rank, the re-ranked
// ones one more for their fuzzy rank.  The sparse channel's fallback ranks
// the same hits the same way, in the same pass.
void Chunk::text_channel(std::string_view text, bool sparse_fallback) {
  const std::size_t k = static_cast<std::size_t>(
      std::min<std::uint64_t>(hits_.size(), pair_.settings.bm25_candidates));
  fuzzy_.clear();
  if (k > 0) fuzzy_scorer_.prepare(text);
  const JoinArray& target = pair_.target;
  for (std::size_t i = 0; i < k; ++i) {
    // Targets are read in score order, all over the array: their texts are
    // fetched a few hits ahead.
    if (i + kFetchAhead < k) __builtin_prefetch(target.text(hits_[i + kFetchAhead].tgt).data());
    const std::uint32_t t = hits_[i].tgt;
    const double similarity = fuzzy_scorer_.score(pair_.target.text(t), pair_.target.ascii_text(t));
    slots_[t].text_raw = similarity;
    fuzzy_.push_back({similarity, t});
  }
  add_ranks(hits_, &Slot::text_rank, sparse_fallback ? &Slot::sparse_rank : nullptr);
  std::stable_sort(fuzzy_.begin(), fuzzy_.end(),
                   [](const Scored& a, const Scored& b) { return a.score > b.score; });
  const double* terms = pair_.rank_terms.data();
  for (std::size_t r = 0; r < fuzzy_.size(); ++r) slots_[fuzzy_[r].tgt].text_rank += terms[r + 1];
}

// Dot products of sparse vectors, merged over the key-sorted entries; only
// positive products are kept.
void Chunk::sparse_channel(std::size_t s) {
  ranking_.clear();
  const std::span<const SparseEntry> query = pair_.source.sparse(s);
  const JoinArray& target = pair_.target;
  if (!query.empty() && target.any_sparse()) {
    for (std::size_t t = 0; t < target.size(); ++t) {
      if (!target.has_sparse(t)) continue;
      const std::span<const SparseEntry> other = target.sparse(t);
      if (other.empty()) continue;
      float dot = 0.0f;
      std::size_t i = 0, j = 0;
      while (i < query.size() && j < other.size()) {
        if (query[i].key < other[j].key) {
          ++i;
        } else if (other[j].key < query[i].key) {
          ++j;
        } else {
          dot += query[i++].weight * other[j++].weight;
        }
      }
      if (!(dot > 0.0f)) continue;
      const auto id = static_cast<std::uint32_t>(t);
      slots_[id].sparse_raw = dot;
      ranking_.push(dot, id);
    }
  }
  ranking_.sort();
  add_ranks(ranking_, &Slot::sparse_rank);
}

// Dot products over the common prefix of the two vectors; every target
// with a vector takes part, whatever the sign.
void Chunk::dense_channel(std::size_t s) {
  ranking_.clear();
  const std::span<const float> query = pair_.source.dense(s);
  const JoinArray& target = pair_.target;
  if (target.any_dense()) {
    for (std::size_t t = 0; t < target.size(); ++t) {
      if (!target.has_dense(t)) continue;
      const std::span<const float> other = target.dense(t);
      const std::size_t common = std::min(query.size(), other.size());
      float dot = 0.0f;
      for (std::size_t i = 0; i < common; ++i) dot += query[i] * other[i];
      const auto id = static_cast<std::uint32_t>(t);
      slots_[id].dense_raw = dot;
      ranking_.push(dot, id);
    }
  }
  ranking_.sort();
  add_ranks(ranking_, &Slot::dense_rank);
}

void Chunk::join(std::size_t s, std::vector<JoinRow>& out) {
  const JoinSettings& settings = pair_.settings;
  const JoinArray& source = pair_.source;
  const bool has_text = source.has_text(s);
  const bool text_on = settings.text_weight > 0 && pair_.index != nullptr && has_text;
  const bool fallback = settings.sparse_weight > 0 && !source.has_sparse(s) &&
                        pair_.index != nullptr && has_text;
  const bool sparse_on = settings.sparse_weight > 0 && (source.has_sparse(s) || fallback);
  const bool dense_on = settings.dense_weight > 0 && source.has_dense(s);

  if (text_on || fallback) score_bm25(source.text(s), fallback);
  if (text_on) {
    text_channel(source.text(s), fallback);
  } else if (fallback) {
    add_ranks(hits_, &Slot::sparse_rank);
  }
  if (sparse_on && !fallback) sparse_channel(s);
  if (dense_on) dense_channel(s);

  std::uint8_t channels = 0;
  if (text_on) channels |= JoinArray::kText;
  if (sparse_on) channels |= JoinArray::kSparse;
  if (dense_on) channels |= JoinArray::kDense;
  emit(s, channels, out);
}

void Chunk::emit(std::size_t s, std::uint8_t channels, std::vector<JoinRow>& out) {
  const JoinSettings& settings = pair_.settings;
  const int on = ((channels & JoinArray::kText) != 0) + ((channels & JoinArray::kSparse) != 0) +
                 ((channels & JoinArray::kDense) != 0);
  double total = 0.0;
  if (channels & JoinArray::kText) total += settings.text_weight;
  if (channels & JoinArray::kSparse) total += settings.sparse_weight;
  if (channels & JoinArray::kDense) total += settings.dense_weight;
  const double divisor = std::max(total, 1e-10);

  // Fusion, or the one channel's own score.
  fused_.clear();
  for (const std::uint32_t t : candidates_) {
    const Slot& slot = slots_[t];
    double score;
    if (on == 1) {
      score = (channels & JoinArray::kText)     ? slot.text_raw
              : (channels & JoinArray::kSparse) ? static_cast<double>(slot.sparse_raw)
                                                : static_cast<double>(slot.dense_raw);
    } else {
      double sum = 0.0;
      if (channels & JoinArray::kText) sum += settings.text_weight * slot.text_rank;
      if (channels & JoinArray::kSparse) sum += settings.sparse_weight * slot.sparse_rank;
      if (channels & JoinArray::kDense) sum += settings.dense_weight * slot.dense_rank;
      score = sum / divisor;
    }
    if (pair_.cutoff && (std::isnan(score) || score < *pair_.cutoff)) continue;
    fused_.push_back({score, t});
  }

  const auto keep = static_cast<std::size_t>(std::min<std::uint64_t>(pair_.n, fused_.size()));
  std::partial_sort(fused_.begin(), fused_.begin() + static_cast<std::ptrdiff_t>(keep),
                    fused_.end(), better);
  fused_.resize(keep);

  // Padding with targets that no channel reached.
  if (!pair_.cutoff || *pair_.cutoff <= 0) {
    const std::size_t count = pair_.target.size();
    for (std::size_t t = 0; t < count && fused_.size() < pair_.n; ++t) {
      if (!(flags_[t] & kCandidate)) fused_.push_back({0.0, static_cast<std::uint32_t>(t)});
    }
  }

  for (const Scored& kept : fused_) {
    const Slot& slot = slots_[kept.tgt];
    out.push_back(JoinRow{static_cast<std::uint32_t>(s), kept.tgt, kept.score, slot.text_raw,
                          slot.sparse_raw, slot.dense_raw, channels});
  }

  // Back to zero for the next element: only the candidates were touched.
  for (const std::uint32_t t : candidates_) {
    slots_[t] = Slot{};
    flags_[t] = 0;
  }
  candidates_.clear();
}

}  // namespace

struct PairJoin::State {
  std::optional<Bm25Index> index;
  std::optional<Pair> pair;
  std::unique_ptr<ScoredJoin> scored;
};

PairJoin::PairJoin(const JoinSettings& settings, const JoinArray& source, const JoinArray& target,
                   std::uint64_t n, std::optional<double> score_cutoff)
    : state_(std::make_unique<State>()) {
  if (n == 0 || source.size() == 0) return;
  if (settings.scorer) {
    state_->scored = std::make_unique<ScoredJoin>(settings, source, target, n, score_cutoff);
    return;
  }
  if (source.any_text() && target.any_text() &&
      (settings.text_weight > 0 || settings.sparse_weight > 0)) {
    state_->index = Bm25Index::build(target, settings);
  }
  Pair& pair = state_->pair.emplace(Pair{settings, source, target,
                                         state_->index ? &*state_->index : nullptr, n,
                                         score_cutoff, {}});
  pair.rank_terms.resize(target.size() + 1);
  for (std::size_t r = 1; r <= target.size(); ++r) {
    pair.rank_terms[r] = fusion_term(settings.rrf_k, r);
  }
}

PairJoin::~PairJoin() = default;

std::vector<JoinRow> PairJoin::rows(std::size_t begin, std::size_t end) const {
  const State& state = *state_;
  if (end <= begin || (!state.pair && !state.scored)) return {};
  const std::size_t count = end - begin;
  const std::size_t chunks =
      static_cast<std::size_t>(std::max(parallel::concurrency(), 1)) * kChunksPerThread;
  const std::size_t grain = std::max<std::size_t>(1, count / chunks);
  return parallel::gather_ranges<JoinRow>(
      count,
      [&](std::size_t from, std::size_t to, std::vector<JoinRow>& out) {
        if (state.scored) {
          state.scored->run(begin + from, begin + to, out);
          return;
        }
        Chunk chunk(*state.pair);
        for (std::size_t s = begin + from; s < begin + to; ++s) chunk.join(s, out);
      },
      grain);
}

void in_source_order(std::vector<JoinRow>& rows) {
  const auto by_source = [](const JoinRow& a, const JoinRow& b) { return a.src < b.src; };
  if (!std::is_sorted(rows.begin(), rows.end(), by_source)) {
    std::stable_sort(rows.begin(), rows.end(), by_source);
  }
}

}  // namespace vantomir::join
