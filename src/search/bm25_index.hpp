// The BM25 index: a fixed corpus tokenised once, with every term's IDF and
// every (term, document) weight computed at construction, so that scoring a
// query only adds up stored products.
//
// Storage is compact: terms are interned into dense ids; each document keeps
// its term ids in order (for positions) and each term keeps its postings,
// the ascending ids of the documents that contain it with the term's weight
// there (CSR layout).  A query touches only the postings of its own terms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "search/analysis.hpp"
#include "search/lexicon.hpp"
#include "search/ranking.hpp"
#include "search/text_store.hpp"
#include "search/tokenise.hpp"
#include "search/vocabulary.hpp"

namespace vantomir::search {

enum class Bm25Variant : unsigned char { okapi, l, plus, t };

struct Bm25Params {
  double k1 = 1.5;
  double b = 0.75;
  double delta = 0.0;  // BM25L and BM25+ only
  bool normalize = false;
  // Analysis after tokenisation: a Snowball stemmer and a stop-word list,
  // by language name; empty for none.
  std::string stem;
  std::string stopwords;
};

// One term of an analysed query: its id (kNoTerm when no document has it)
// and the IDF it is scored with.  An exact term scores with its own IDF; a
// fuzzy expansion with a reduced one (see query_terms).
struct QueryTerm {
  std::uint32_t id;
  double idf;
};

// A query term that some document holds is expanded only to terms found in
// more than this many times as many documents: a known term that rare next
// to a neighbour one or two edits away is likelier a misspelling of it than
// a word of its own, while real words ("node", "note") stay apart.
inline constexpr std::uint64_t kKnownTermSpread = 64;

// At this many documents a query's documents are scored on the pool.
inline constexpr std::size_t kParallelDocuments = 10000;

class Bm25Index {
 public:
  // Tokenises `corpus` on the calling thread and indexes it (the postings
  // of large corpora on the pool).  The normalised mode must be ready (see
  // tokenise.hpp).
  static Bm25Index build(Bm25Variant variant, const Bm25Params& params, TextStore corpus);

  Bm25Variant variant() const { return variant_; }
  const Bm25Params& params() const { return params_; }
  std::size_t num_docs() const { return corpus_.size(); }
  double avgdl() const { return avgdl_; }
  std::string_view document(std::size_t d) const { return corpus_[d]; }
  // The last document whose text equals document d's.
  std::size_t last_with_same_text(std::size_t d) const {
    return same_text_.empty() ? d : same_text_[d];
  }

  // The analysed terms of a text, in order, to `sink`.
  template <class Sink>
  void for_each_analysed(std::string_view text, Sink&& sink) const;

  // The query's terms, in order, kNoTerm for terms no document has.  With
  // fuzziness each term q is followed by its expansions: the vocabulary
  // terms within q's edit budget (for a q the vocabulary holds, only those in
  // more than kKnownTermSpread times as many documents), of those only the
  // ones of the fewest edits e.  Each expansion t scores with the IDF
  //   min(idf(t), idf(q)) * (1 - e / (|q| + 1)) * df(t) / (df(q) + sum df)
  // (|q| in characters; idf(q) only bounds it, and df(q) only counts, when q
  // is in the vocabulary; the sum runs over q's expansions): the closer and
  // the commoner an expansion, the likelier it is what was meant, and the
  // expansions share one term's weight rather than each adding a full one.
  // A document holding q itself never scores below one holding an
  // expansion instead with the same weight.
  std::vector<QueryTerm> query_terms(std::string_view query, Fuzziness fuzziness = {}) const;
  // The ids alone, without expansions.
  std::vector<std::uint32_t> query_ids(std::string_view query) const;

  // Scores of every document for the query; on the pool from
  // kParallelDocuments documents on.
  void score(std::span<const QueryTerm> query, std::span<double> out) const;
  // Scores of documents [begin, end) into out[0 .. end - begin).
  void score_range(std::span<const QueryTerm> query, std::size_t begin, std::size_t end,
                   double* out) const;

  // score() into `out` holding +0.0 for every document, for an index with
  // sparse_scoring() and a query of at least one term: the same values,
  // written only where the query's postings are (fresh zeroed memory stays
  // untouched elsewhere).
  void add_scores(std::span<const QueryTerm> query, std::span<double> out) const;
  // The scores in single precision into `out` whatever it holds (every
  // value written, a range of documents at a time on the pool), each
  // document's sum rounded to float after every term added (as a float32
  // accumulator would hold it), for an index with sparse_scoring() and a
  // query of at least one term.
  void score(std::span<const QueryTerm> query, std::span<float> out) const;

  // Whether matching_scores may stand in for a full score list: every
  // weight is non-negative, so a document without any query term scores
  // zero.
  bool sparse_scoring() const { return !signed_weights_; }
  // Calls visit(doc, score) for the documents holding some query term (a
  // document whose score is zero may be left out), in document order; the
  // cost follows the query terms' postings, and the corpus size only where
  // those cover a good part of it.
  template <class Visit>
  void for_each_match(std::span<const QueryTerm> query, Visit&& visit) const {
    using F = std::remove_reference_t<Visit>;
    matching_scores(query, const_cast<void*>(static_cast<const void*>(&visit)),
                    [](void* context, std::size_t doc, double score) {
                      (*static_cast<F*>(context))(doc, score);
                    });
  }

  const Vocabulary& vocabulary() const { return vocabulary_; }
  double idf(std::uint32_t term) const { return idf_[term]; }
  // The weight of `term` in document d, if it occurs there.
  std::optional<double> weight(std::uint32_t term, std::size_t d) const;
  // Document d's term ids in order.
  std::span<const std::uint32_t> tokens(std::size_t d) const {
    const std::size_t begin = d == 0 ? 0 : token_ends_[d - 1];
    return std::span<const std::uint32_t>(tokens_).subspan(begin, token_ends_[d] - begin);
  }

  // Bytes held, for the benchmarks' budget.
  std::size_t bytes() const;

 private:
  // The IDFs, postings and weights from the documents' term ids (tokens_,
  // token_ends_, vocabulary_), as construction does and as loading a saved
  // index does.
  void derive();
  void matching_scores(std::span<const QueryTerm> query, void* context,
                       void (*visit)(void*, std::size_t, double)) const;
  void score_range_signed(std::span<const QueryTerm> query, std::size_t begin, std::size_t end,
                          double* out) const;
  // Writes the scores of documents [begin, end) into out[0 .. end - begin)
  // (non-negative weights): +0.0 plus the postings in query order, summed a
  // tile of documents at a time while the tile stays in the cache.
  template <class Score>
  void write_range(std::span<const QueryTerm> query, std::size_t begin, std::size_t end,
                   Score* out) const;
  // Adds the postings of documents [begin, end) into out[0 .. end - begin).
  template <class Score>
  void add_range(std::span<const QueryTerm> query, std::size_t begin, std::size_t end,
                 Score* out) const;
  const Lexicon& lexicon() const;
  std::uint64_t document_frequency(std::uint32_t term) const {
    return posting_ends_[term] - postings_begin(term);
  }
  std::size_t postings_begin(std::uint32_t term) const {
    return term == 0 ? 0 : posting_ends_[term - 1];
  }

  Bm25Variant variant_ = Bm25Variant::okapi;
  Bm25Params params_;
  double avgdl_ = 1.0;
  TextStore corpus_;
  std::vector<std::uint32_t> same_text_;  // empty when every text is distinct
  Vocabulary vocabulary_;
  std::vector<double> idf_;  // by term id
  std::vector<std::uint64_t> posting_ends_;
  std::vector<std::uint32_t> posting_docs_;
  std::vector<double> posting_weights_;
  std::vector<std::uint64_t> token_ends_;
  std::vector<std::uint32_t> tokens_;
  // Some weight has its sign bit set (only odd parameters give that): the
  // sign of a zero score then needs the exact summation.
  bool signed_weights_ = false;
  std::shared_ptr<const Analysis> analysis_;  // null: terms as tokenised
  // Built on the first fuzzy query; queries on other threads wait for it.
  struct LazyLexicon {
    std::once_flag once;
    std::unique_ptr<Lexicon> lexicon;
  };
  std::unique_ptr<LazyLexicon> lexicon_ = std::make_unique<LazyLexicon>();

  friend struct IndexFile;
};

template <class Sink>
void Bm25Index::for_each_analysed(std::string_view text, Sink&& sink) const {
  std::string scratch;
  if (!analysis_) {
    for_each_term(text, params_.normalize, scratch, sink);
    return;
  }
  std::string stemmed;
  const Analysis& analysis = *analysis_;
  auto analyse = [&](std::string_view term) {
    std::string_view kept;
    if (analysis.apply(term, stemmed, kept)) sink(kept);
  };
  for_each_term(text, params_.normalize, scratch, analyse);
}

}  // namespace vantomir::search
