#include "search/bm25_index.hpp"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "parallel/pool.hpp"
#include "search/postings.hpp"
#include "search/tokenise.hpp"
#include "search/vocabulary.hpp"

namespace vantomir::search {

namespace {

// The formulas below keep the evaluation order of their definitions: scores
// are compared bit for bit.

double inverse_document_frequency(Bm25Variant variant, double n, double df) {
  switch (variant) {
    case Bm25Variant::okapi:
    case Bm25Variant::t:
      return std::log(((n - df) + 0.5) / (df + 0.5) + 1.0);
    case Bm25Variant::l:
      return std::log((n + 1.0) / (df + 0.5));
    case Bm25Variant::plus:
      return std::log((n + 1.0) / df);
  }
  return 0.0;
}

// `saturation` is BM25T's per-term value, unused by the others.
double term_weight(Bm25Variant variant, const Bm25Params& p, double tf, double length_norm,
                   double saturation) {
  const double k1 = p.k1;
  switch (variant) {
    case Bm25Variant::okapi:
      return tf * (k1 + 1.0) / (tf + length_norm * k1);
    case Bm25Variant::l: {
      const double c = tf / length_norm;
      return (c + p.delta) * (k1 + 1.0) / (p.delta + (c + k1));
    }
    case Bm25Variant::plus:
      return tf * (k1 + 1.0) / (tf + length_norm * k1) + p.delta;
    case Bm25Variant::t: {
      const double c = tf / length_norm;
      return c * (saturation + 1.0) / (c + saturation);
    }
  }
  return 0.0;
}

// BM25T's g = k1 ln(k1) / (k1 - 1), 1 at k1 = 1.
double saturation_origin(double k1) {
  if (std::fabs(k1 - 1.0) < std::numeric_limits<double>::epsilon()) return 1.0;
  return std::log(k1) * (k1 / (k1 - 1.0));
}

}  // namespace

Bm25Index Bm25Index::build(Bm25Variant variant, const Bm25Params& params, TextStore corpus) {
  Bm25Index index;
  index.variant_ = variant;
  index.params_ = params;
  index.corpus_ = std::move(corpus);
  const std::size_t n = index.corpus_.size();
  if (n >= kNoTerm) throw std::bad_alloc();
  if (!params.stem.empty() || !params.stopwords.empty()) {
    index.analysis_ = std::make_shared<const Analysis>(params.stem, params.stopwords);
  }

  // Terms of every document, interned as they come.
  index.token_ends_.reserve(n);
  {
    auto& vocabulary = index.vocabulary_;
    auto& tokens = index.tokens_;
    auto intern = [&](std::string_view term) { tokens.push_back(vocabulary.intern(term)); };
    for (std::size_t d = 0; d < n; ++d) {
      index.for_each_analysed(index.corpus_[d], intern);
      index.token_ends_.push_back(tokens.size());
    }
  }
  index.tokens_.shrink_to_fit();
  index.vocabulary_.shrink_to_fit();

  // Repeated texts share the index of their last occurrence.
  {
    absl::flat_hash_map<std::string_view, std::uint32_t, TermHash> last;
    last.reserve(n);
    bool repeated = false;
    for (std::size_t d = 0; d < n; ++d) {
      auto [slot, fresh] = last.try_emplace(index.corpus_[d], static_cast<std::uint32_t>(d));
      if (!fresh) {
        slot->second = static_cast<std::uint32_t>(d);
        repeated = true;
      }
    }
    if (repeated) {
      index.same_text_.resize(n);
      for (std::size_t d = 0; d < n; ++d) index.same_text_[d] = last.find(index.corpus_[d])->second;
    }
  }

  index.derive();
  return index;
}

void Bm25Index::derive() {
  Bm25Index& index = *this;
  const Bm25Variant variant = variant_;
  const Bm25Params& params = params_;
  const std::size_t n = num_docs();
  const double total = static_cast<double>(index.tokens_.size());
  index.avgdl_ = n == 0 ? 1.0 : total / static_cast<double>(n);
  const std::size_t terms = index.vocabulary_.size();

  const auto doc_terms = [&index](std::size_t d) { return index.tokens(d); };

  // Large corpora are counted and filled in chunks of documents on the
  // pool; chunk c's postings of a term follow those of the chunks before
  // it, so every list still comes out in ascending document order.
  const std::size_t chunks =
      n < 8 * kParallelDocuments
          ? 1
          : std::min<std::size_t>(8, static_cast<std::size_t>(std::max(1, parallel::concurrency())));
  const auto chunk_begin = [&](std::size_t c) { return n / chunks * c + std::min(c, n % chunks); };
  std::vector<std::vector<std::uint32_t>> counts(chunks);
  parallel::for_ranges(chunks, [&](std::size_t first, std::size_t last) {
    for (std::size_t c = first; c < last; ++c) {
      const std::size_t begin = chunk_begin(c);
      const auto chunk_terms = [&](std::size_t d) { return index.tokens(begin + d); };
      counts[c] = document_frequencies(chunk_begin(c + 1) - begin, terms, chunk_terms);
    }
  });
  std::vector<std::uint32_t> df = counts[0];
  for (std::size_t c = 1; c < chunks; ++c) {
    for (std::size_t t = 0; t < terms; ++t) df[t] += counts[c][t];
  }

  index.idf_.resize(terms);
  index.posting_ends_.resize(terms);
  std::uint64_t postings = 0;
  for (std::uint32_t t = 0; t < terms; ++t) {
    index.idf_[t] =
        inverse_document_frequency(variant, static_cast<double>(n), static_cast<double>(df[t]));
    postings += df[t];
    index.posting_ends_[t] = postings;
  }
  std::vector<std::vector<std::uint64_t>> cursors(chunks);
  {
    std::vector<std::uint64_t> running(terms);
    for (std::uint32_t t = 0; t < terms; ++t) running[t] = index.postings_begin(t);
    for (std::size_t c = 0; c < chunks; ++c) {
      cursors[c] = running;
      for (std::size_t t = 0; t < terms; ++t) running[t] += counts[c][t];
    }
  }
  counts.clear();

  index.posting_docs_.resize(postings);
  index.posting_weights_.resize(postings);
  std::vector<double> length_norm(n);
  for (std::size_t d = 0; d < n; ++d) {
    const double dl = static_cast<double>(index.tokens(d).size());
    length_norm[d] = ((dl * params.b) / index.avgdl_) + (1.0 - params.b);
  }
  // Weights need only the term's frequency in the document and the
  // document's length, and are written as the postings are filled; BM25T's
  // also need the term's saturation, from all its postings, so it gets the
  // frequencies first and its weights below.
  std::vector<char> signs(chunks, 0);
  parallel::for_ranges(chunks, [&](std::size_t first, std::size_t last) {
    for (std::size_t c = first; c < last; ++c) {
      bool signed_weight = false;
      const auto weigh = [&](std::size_t d, double tf) {
        if (variant == Bm25Variant::t) return tf;
        const double weight = term_weight(variant, params, tf, length_norm[d], 0.0);
        signed_weight |= std::signbit(weight);
        return weight;
      };
      fill_postings_of(chunk_begin(c), chunk_begin(c + 1), cursors[c], doc_terms,
                       index.posting_docs_.data(), index.posting_weights_.data(), weigh);
      signs[c] = signed_weight;
    }
  });
  bool signed_weights = false;
  for (const char sign : signs) signed_weights |= sign != 0;
  if (variant != Bm25Variant::t) {
    index.signed_weights_ = signed_weights;
    return;
  }

  // BM25T: the term's saturation comes from all its postings.
  const double origin = saturation_origin(params.k1);
  for (std::uint32_t t = 0; t < terms; ++t) {
    const std::uint64_t begin = index.postings_begin(t);
    const std::uint64_t end = index.posting_ends_[t];
    double sum = 0.0;
    for (std::uint64_t p = begin; p < end; ++p) {
      sum += std::log(index.posting_weights_[p] / length_norm[index.posting_docs_[p]] + 1.0);
    }
    const double mean = (1.0 / static_cast<double>(df[t])) * sum;
    const double saturation = (origin - mean) * (origin - mean);
    for (std::uint64_t p = begin; p < end; ++p) {
      double& slot = index.posting_weights_[p];
      slot = term_weight(variant, params, slot, length_norm[index.posting_docs_[p]], saturation);
      signed_weights |= std::signbit(slot);
    }
  }
  index.signed_weights_ = signed_weights;
}

std::vector<std::uint32_t> Bm25Index::query_ids(std::string_view query) const {
  std::vector<std::uint32_t> ids;
  auto look_up = [&](std::string_view term) { ids.push_back(vocabulary_.find(term)); };
  for_each_analysed(query, look_up);
  return ids;
}

const Lexicon& Bm25Index::lexicon() const {
  std::call_once(lexicon_->once, [this] {
    std::vector<std::uint64_t> frequencies(vocabulary_.size());
    for (std::uint32_t t = 0; t < frequencies.size(); ++t) frequencies[t] = document_frequency(t);
    lexicon_->lexicon = std::make_unique<Lexicon>(vocabulary_, frequencies);
  });
  return *lexicon_->lexicon;
}

std::vector<QueryTerm> Bm25Index::query_terms(std::string_view query, Fuzziness fuzziness) const {
  std::vector<QueryTerm> terms;
  auto look_up = [&](std::string_view term) {
    const std::uint32_t id = vocabulary_.find(term);
    terms.push_back({id, id == kNoTerm ? 0.0 : idf_[id]});
    if (!fuzziness.active()) return;
    std::size_t length = 0;
    for (const char c : term) length += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    const std::size_t budget = fuzziness.budget(length);
    if (budget == 0) return;
    const auto frequency = [this](std::uint32_t t) { return document_frequency(t); };
    // A term the documents hold is expanded only to terms far more frequent
    // (it may itself be a rare misspelling of one); a term they lack, to
    // every neighbour.
    const std::uint64_t own = id == kNoTerm ? 0 : document_frequency(id);
    const std::uint64_t floor = kKnownTermSpread * own;
    const auto admit = [&](std::uint32_t t) { return document_frequency(t) > floor; };
    const std::vector<Expansion> found = lexicon().expand(term, budget, floor, admit, frequency);
    if (found.empty()) return;
    double documents = static_cast<double>(own);
    for (const Expansion& e : found) documents += static_cast<double>(document_frequency(e.term));
    // All expansions are equally many edits away (only the closest are kept).
    const double closeness =
        1.0 - static_cast<double>(found.front().edits) / static_cast<double>(length + 1);
    for (const Expansion& e : found) {
      double bound = idf_[e.term];
      if (id != kNoTerm) bound = std::fmin(bound, idf_[id]);
      const double share = static_cast<double>(document_frequency(e.term)) / documents;
      terms.push_back({e.term, bound * closeness * share});
    }
  };
  for_each_analysed(query, look_up);
  return terms;
}

std::optional<double> Bm25Index::weight(std::uint32_t term, std::size_t d) const {
  const auto* first = posting_docs_.data() + postings_begin(term);
  const auto* last = posting_docs_.data() + posting_ends_[term];
  const auto* at = std::lower_bound(first, last, static_cast<std::uint32_t>(d));
  if (at == last || *at != d) return std::nullopt;
  return posting_weights_[static_cast<std::size_t>(at - posting_docs_.data())];
}

namespace {

// range(begin, end) over documents [0, n): on the pool from
// kParallelDocuments documents on, in ranges of at least 4,096.
template <class Range>
void over_documents(std::size_t n, Range&& range) {
  if (n < kParallelDocuments) {
    range(std::size_t{0}, n);
    return;
  }
  parallel::for_ranges(n, range, 4096);
}

}  // namespace

// A document's score is the sum, in query order and starting from -0.0, of
// idf * weight per query term, where a term missing from the document adds
// +0.0.  With non-negative weights, adding +0.0 only turns the starting -0.0
// into +0.0, so the sum equals +0.0 plus the documents' own postings.
void Bm25Index::score_range(std::span<const QueryTerm> query, std::size_t begin,
                            std::size_t end, double* out) const {
  const std::size_t count = end - begin;
  if (query.empty()) {
    std::fill(out, out + count, -0.0);
    return;
  }
  if (signed_weights_) {
    score_range_signed(query, begin, end, out);
    return;
  }
  write_range(query, begin, end, out);
}

template <class Score>
void Bm25Index::write_range(std::span<const QueryTerm> query, std::size_t begin,
                            std::size_t end, Score* out) const {
  // Summing a large output a term at a time walks it once per term, out of
  // the cache; a tile of it is cleared and summed while it stays cached.
  constexpr std::size_t kTile = 2048;
  struct Cursor {
    std::size_t at;
    std::size_t last;
    double idf;
  };
  std::vector<Cursor> cursors;
  cursors.reserve(query.size());
  const std::uint32_t* docs = posting_docs_.data();
  const double* weights = posting_weights_.data();
  for (const auto [t, term_idf] : query) {
    if (t == kNoTerm) continue;
    const std::size_t first = postings_begin(t);
    const std::size_t last = posting_ends_[t];
    const std::size_t at =
        begin == 0 ? first
                   : static_cast<std::size_t>(
                         std::lower_bound(docs + first, docs + last,
                                          static_cast<std::uint32_t>(begin)) - docs);
    cursors.push_back({at, last, term_idf});
  }
  for (std::size_t from = begin; from < end; from += kTile) {
    const std::size_t to = std::min(end, from + kTile);
    Score* tile = out + (from - begin);
    std::fill(tile, tile + (to - from), Score{0});
    for (Cursor& c : cursors) {
      std::size_t p = c.at;
      for (; p < c.last && docs[p] < to; ++p) tile[docs[p] - from] += c.idf * weights[p];
      c.at = p;
    }
  }
}

template <class Score>
void Bm25Index::add_range(std::span<const QueryTerm> query, std::size_t begin, std::size_t end,
                          Score* out) const {
  const bool whole = begin == 0 && end == num_docs();
  for (const auto [t, term_idf] : query) {
    if (t == kNoTerm) continue;
    const std::uint32_t* docs = posting_docs_.data();
    const double* weights = posting_weights_.data();
    std::size_t p = postings_begin(t);
    std::size_t last = posting_ends_[t];
    if (!whole) {
      p = static_cast<std::size_t>(
          std::lower_bound(docs + p, docs + last, static_cast<std::uint32_t>(begin)) - docs);
    }
    for (; p < last && docs[p] < end; ++p) out[docs[p] - begin] += term_idf * weights[p];
  }
}

void Bm25Index::add_scores(std::span<const QueryTerm> query, std::span<double> out) const {
  const std::size_t n = num_docs();
  std::uint64_t postings = 0;
  for (const auto [t, term_idf] : query) {
    if (t != kNoTerm) postings += document_frequency(t);
  }
  if (n < kParallelDocuments || postings < kParallelDocuments) {
    add_range(query, 0, n, out.data());
    return;
  }
  parallel::for_ranges(
      n, [&](std::size_t begin, std::size_t end) { add_range(query, begin, end, out.data() + begin); },
      4096);
}

void Bm25Index::score(std::span<const QueryTerm> query, std::span<float> out) const {
  over_documents(num_docs(), [&](std::size_t begin, std::size_t end) {
    write_range(query, begin, end, out.data() + begin);
  });
}

// The literal summation, for indexes whose parameters gave weights of
// either sign (or -0.0).
void Bm25Index::score_range_signed(std::span<const QueryTerm> query, std::size_t begin,
                                   std::size_t end, double* out) const {
  const std::size_t count = end - begin;
  std::fill(out, out + count, -0.0);
  for (const auto [t, term_idf] : query) {
    if (t == kNoTerm) {
      for (std::size_t i = 0; i < count; ++i) out[i] += 0.0;
      continue;
    }
    const std::uint32_t* docs = posting_docs_.data();
    std::size_t p =
        static_cast<std::size_t>(std::lower_bound(docs + postings_begin(t), docs + posting_ends_[t],
                                                  static_cast<std::uint32_t>(begin)) -
                                 docs);
    const std::size_t last = posting_ends_[t];
    for (std::size_t d = begin; d < end; ++d) {
      if (p < last && docs[p] == d) {
        out[d - begin] += term_idf * posting_weights_[p++];
      } else {
        out[d - begin] += term_idf * 0.0;
      }
    }
  }
}

namespace {

// Per-thread sums and marks, one per document, all zero between calls.
struct SparseScratch {
  std::vector<double> sums;
  std::vector<std::uint64_t> marks;
};

SparseScratch& sparse_scratch(std::size_t documents) {
  thread_local SparseScratch scratch;
  if (scratch.sums.size() < documents) {
    scratch.sums.resize(documents, 0.0);
    scratch.marks.resize((documents + 63) / 64, 0);
  }
  return scratch;
}

}  // namespace

void Bm25Index::matching_scores(std::span<const QueryTerm> query, void* context,
                                void (*visit)(void*, std::size_t, double)) const {
  if (query.empty()) return;
  const std::size_t n = num_docs();
  SparseScratch& scratch = sparse_scratch(n);
  double* sums = scratch.sums.data();
  std::uint64_t* marks = scratch.marks.data();
  const std::uint32_t* docs = posting_docs_.data();
  const double* weights = posting_weights_.data();
  std::uint64_t postings = 0;
  for (const auto [t, term_idf] : query) {
    if (t != kNoTerm) postings += document_frequency(t);
  }
  // Where the postings cover a good part of the corpus, a pass over every
  // sum costs less than marking each posting's document; a document whose
  // sum is zero is then left out, which the callers (after positive
  // scores) allow.
  const bool dense = postings >= n / 4;
  // The same sums as score_range: +0.0 plus the postings in query order.
  for (const auto [t, term_idf] : query) {
    if (t == kNoTerm) continue;
    const std::size_t last = posting_ends_[t];
    if (dense) {
      for (std::size_t p = postings_begin(t); p < last; ++p) sums[docs[p]] += term_idf * weights[p];
      continue;
    }
    for (std::size_t p = postings_begin(t); p < last; ++p) {
      const std::uint32_t d = docs[p];
      sums[d] += term_idf * weights[p];
      marks[d >> 6] |= std::uint64_t{1} << (d & 63);
    }
  }
  try {
    if (dense) {
      for (std::size_t d = 0; d < n; ++d) {
        const double sum = sums[d];
        if (sum == 0.0) continue;
        sums[d] = 0.0;
        visit(context, d, sum);
      }
      return;
    }
    const std::size_t words = (n + 63) / 64;
    for (std::size_t w = 0; w < words; ++w) {
      std::uint64_t bits = marks[w];
      if (bits == 0) continue;
      for (; bits != 0; bits &= bits - 1) {
        const std::size_t d = w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
        const double sum = sums[d];
        sums[d] = 0.0;
        visit(context, d, sum);
      }
      marks[w] = 0;
    }
  } catch (...) {
    // Leave the scratch zeroed for the next call.
    std::fill(scratch.sums.begin(), scratch.sums.end(), 0.0);
    std::fill(scratch.marks.begin(), scratch.marks.end(), 0);
    throw;
  }
}

void Bm25Index::score(std::span<const QueryTerm> query, std::span<double> out) const {
  over_documents(num_docs(), [&](std::size_t begin, std::size_t end) {
    score_range(query, begin, end, out.data() + begin);
  });
}

std::size_t Bm25Index::bytes() const {
  return sizeof(*this) + corpus_.bytes() + same_text_.capacity() * sizeof(std::uint32_t) +
         vocabulary_.bytes() + idf_.capacity() * sizeof(double) +
         posting_ends_.capacity() * sizeof(std::uint64_t) +
         posting_docs_.capacity() * sizeof(std::uint32_t) +
         posting_weights_.capacity() * sizeof(double) +
         token_ends_.capacity() * sizeof(std::uint64_t) +
         tokens_.capacity() * sizeof(std::uint32_t);
}

}  // namespace vantomir::search
