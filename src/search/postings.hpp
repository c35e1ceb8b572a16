// Inverted lists from documents given as interned term ids: the document
// frequency of every term, and the lists themselves (documents with their
// term frequencies) laid out term after term in one array.  Shared by the
// search indexes and the join's text index, which weight the frequencies
// their own ways afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "search/vocabulary.hpp"

namespace vantomir::search {

// How many documents contain each term; a term counts once per document.
// `doc_terms(d)` gives document d's term ids, all below `terms`.
template <class DocTerms>
std::vector<std::uint32_t> document_frequencies(std::size_t docs, std::size_t terms,
                                                const DocTerms& doc_terms) {
  std::vector<std::uint32_t> seen_in(terms, kNoTerm);
  std::vector<std::uint32_t> df(terms, 0);
  for (std::size_t d = 0; d < docs; ++d) {
    for (const std::uint32_t t : doc_terms(d)) {
      if (seen_in[t] != d) {
        seen_in[t] = static_cast<std::uint32_t>(d);
        ++df[t];
      }
    }
  }
  return df;
}

// Fills the postings of documents [first, last): for each term t of a
// document d, writes d and value(d, tf) (tf: t's frequency in d) at
// cursor[t], which moves on.  Documents are taken in order, so the lists
// grow in ascending document order.
template <class DocTerms, class Value>
void fill_postings_of(std::size_t first, std::size_t last, std::vector<std::uint64_t>& cursor,
                      const DocTerms& doc_terms, std::uint32_t* posting_docs, double* values,
                      Value&& value) {
  const std::size_t terms = cursor.size();
  std::vector<std::uint32_t> seen_in(terms, kNoTerm);
  std::vector<std::uint32_t> tf(terms, 0);
  std::vector<std::uint32_t> distinct;
  for (std::size_t d = first; d < last; ++d) {
    distinct.clear();
    for (const std::uint32_t t : doc_terms(d)) {
      if (seen_in[t] != d) {
        seen_in[t] = static_cast<std::uint32_t>(d);
        tf[t] = 0;
        distinct.push_back(t);
      }
      ++tf[t];
    }
    for (const std::uint32_t t : distinct) {
      const std::uint64_t at = cursor[t]++;
      posting_docs[at] = static_cast<std::uint32_t>(d);
      values[at] = value(d, static_cast<double>(tf[t]));
    }
  }
}

// Fills every term's list, which ends at posting_ends[t] (the running sum of
// the document frequencies), with the documents containing the term and
// value(d, tf) for the term's frequency tf in document d (by default tf
// itself), in ascending document order.
template <class DocTerms, class Value>
void fill_postings(std::size_t docs, std::span<const std::uint64_t> posting_ends,
                   const DocTerms& doc_terms, std::uint32_t* posting_docs, double* values,
                   Value&& value) {
  const std::size_t terms = posting_ends.size();
  std::vector<std::uint64_t> cursor(terms);
  for (std::size_t t = 0; t < terms; ++t) cursor[t] = t == 0 ? 0 : posting_ends[t - 1];
  fill_postings_of(0, docs, cursor, doc_terms, posting_docs, values, value);
}

template <class DocTerms>
void fill_postings(std::size_t docs, std::span<const std::uint64_t> posting_ends,
                   const DocTerms& doc_terms, std::uint32_t* posting_docs, double* frequencies) {
  fill_postings(docs, posting_ends, doc_terms, posting_docs, frequencies,
                [](std::size_t, double tf) { return tf; });
}

}  // namespace vantomir::search
