// Term analysis after tokenisation: an optional stop-word list drops common
// words, then an optional Snowball stemmer reduces each remaining term to its
// stem.  Documents and queries of one index go through the same analysis, so
// "programs" and "program" meet at one term.
//
// Stemmers come from libstemmer; a stemmer instance is not safe for
// concurrent use, so each thread keeps its own, created on first use.
#pragma once

#include <absl/container/flat_hash_set.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantomir::search {

class Analysis {
 public:
  // Both names must be known (see stem_languages and stopword_languages);
  // an empty name switches that step off.
  Analysis(std::string stem, std::string stopwords);

  const std::string& stem_language() const { return stem_; }
  const std::string& stopword_language() const { return stopwords_; }

  // The analysed form of a tokenised term: false when the term is dropped,
  // else `out` holds the term (it may alias `scratch`).
  bool apply(std::string_view term, std::string& scratch, std::string_view& out) const;

 private:
  std::string stem_;
  std::string stopwords_;
  absl::flat_hash_set<std::string_view> stop_;
};

// The languages libstemmer ships, and those with a stop-word list.
std::vector<std::string> stem_languages();
std::vector<std::string> stopword_languages();
bool is_stem_language(std::string_view name);
bool is_stopword_language(std::string_view name);
// The stop words of a language (empty for an unknown one).
std::vector<std::string_view> stopwords_of(std::string_view language);

}  // namespace vantomir::search
