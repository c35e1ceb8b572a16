// The joiner's own compact BM25 index, built afresh for each ordered pair of
// arrays over the target array's texts: IDF per term and postings of
// (document, weight), all in 32-bit floats.  Separate from the BM25 classes:
// every weighting here takes the Okapi IDF, and nothing is kept for
// explanations or pickling.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "join/join_array.hpp"
#include "search/tokenise.hpp"
#include "search/vocabulary.hpp"

namespace vantomir::join {

// A double rounded to the nearest float; values beyond the float range
// become infinities (the plain conversion leaves them undefined).
float to_f32(double value);

class Bm25Index {
 public:
  // Documents are the target elements in order, an element without a text
  // being an empty document; tokenised in the plain mode.
  static Bm25Index build(const JoinArray& targets, const JoinSettings& settings);

  std::size_t num_docs() const { return num_docs_; }

  // Term by term, for a scored join that probes the rarest terms first.
  std::uint32_t find(std::string_view term) const { return vocabulary_.find(term); }
  std::size_t num_terms() const { return vocabulary_.size(); }
  std::string_view spelling(std::uint32_t t) const { return vocabulary_.term(t); }
  float idf(std::uint32_t t) const { return idf_[t]; }
  std::uint64_t df(std::uint32_t t) const {
    return posting_ends_[t] - (t == 0 ? 0 : posting_ends_[t - 1]);
  }
  // Calls add(doc, idf * weight) for every posting of term t.
  template <class Add>
  void score_term(std::uint32_t t, Add&& add) const {
    const float term_idf = idf_[t];
    const std::uint64_t end = posting_ends_[t];
    for (std::uint64_t p = t == 0 ? 0 : posting_ends_[t - 1]; p < end; ++p) {
      add(posting_docs_[p], term_idf * posting_weights_[p]);
    }
  }

  // Calls add(doc, idf * weight) for each document of `docs` (any order)
  // that term t occurs in, in the order of `docs`: a binary search of the
  // term's postings per document.
  template <class Add>
  void score_term_in(std::uint32_t t, std::span<const std::uint32_t> docs, Add&& add) const {
    const float term_idf = idf_[t];
    const std::uint32_t* first = posting_docs_.data() + (t == 0 ? 0 : posting_ends_[t - 1]);
    const std::uint32_t* last = posting_docs_.data() + posting_ends_[t];
    for (const std::uint32_t d : docs) {
      const std::uint32_t* at = std::lower_bound(first, last, d);
      if (at != last && *at == d) {
        add(d, term_idf * posting_weights_[static_cast<std::size_t>(at - posting_docs_.data())]);
      }
    }
  }

  // Calls add(doc, idf * weight) for every posting of every term of `text`,
  // term by term in text order, repeats included.  `scratch` holds a
  // lower-cased term.
  template <class Add>
  void score(std::string_view text, std::string& scratch, Add&& add) const {
    auto visit = [&](std::string_view term) {
      const std::uint32_t t = vocabulary_.find(term);
      if (t == search::kNoTerm) return;
      const float term_idf = idf_[t];
      const std::uint64_t end = posting_ends_[t];
      for (std::uint64_t p = t == 0 ? 0 : posting_ends_[t - 1]; p < end; ++p) {
        add(posting_docs_[p], term_idf * posting_weights_[p]);
      }
    };
    search::plain_terms(text, scratch, visit);
  }

 private:
  std::size_t num_docs_ = 0;
  search::Vocabulary vocabulary_;
  std::vector<float> idf_;  // by term id
  std::vector<std::uint64_t> posting_ends_;
  std::vector<std::uint32_t> posting_docs_;
  std::vector<float> posting_weights_;
};

}  // namespace vantomir::join
