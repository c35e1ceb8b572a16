/*
 * Implements Analysis. The constructor fills a set of stop words from the named list. apply drops
 * a term found in that set, then, when a stem language is set, stems the term with a libstemmer
 * stemmer. Stemmers are cached per thread and by language, so concurrent apply calls never share
 * one. stem_languages and is_stem_language both walk libstemmer's null-terminated list of names.
 */
#include "search/analysis.hpp"

#include <libstemmer.h>

#include <algorithm>
#include <new>
#include <utility>

namespace vantomir::search {

namespace {

// One thread's stemmers, by language, freed when the thread ends.
class ThreadStemmers {
 public:
  ~ThreadStemmers() {
    for (auto& [name, stemmer] : stemmers_) sb_stemmer_delete(stemmer);
  }
  // Linear lookup by language name; on a miss a UTF-8 stemmer is created and kept, so later calls
  // on this thread reuse it.
  sb_stemmer* get(const std::string& language) {
    for (auto& [name, stemmer] : stemmers_) {
      if (name == language) return stemmer;
    }
    sb_stemmer* stemmer = sb_stemmer_new(language.c_str(), "UTF_8");
    if (stemmer == nullptr) throw std::bad_alloc();  // the name was checked before
    stemmers_.emplace_back(language, stemmer);
    return stemmer;
  }

 private:
  std::vector<std::pair<std::string, sb_stemmer*>> stemmers_;
};

sb_stemmer* thread_stemmer(const std::string& language) {
  thread_local ThreadStemmers stemmers;
  return stemmers.get(language);
}

}  // namespace

Analysis::Analysis(std::string stem, std::string stopwords)
    : stem_(std::move(stem)), stopwords_(std::move(stopwords)) {
  // The set stores views, not copies, of the words that stopwords_of yields.
  for (const std::string_view word : stopwords_of(stopwords_)) stop_.insert(word);
}

bool Analysis::apply(std::string_view term, std::string& scratch, std::string_view& out) const {
  // The emptiness test skips hashing the term when no stop-word list was given.
  if (!stop_.empty() && stop_.contains(term)) return false;
  if (stem_.empty()) {
    out = term;
    return true;
  }
  sb_stemmer* stemmer = thread_stemmer(stem_);
  const sb_symbol* stemmed = sb_stemmer_stem(
      stemmer, reinterpret_cast<const sb_symbol*>(term.data()), static_cast<int>(term.size()));
  if (stemmed == nullptr) throw std::bad_alloc();
  scratch.assign(reinterpret_cast<const char*>(stemmed),
                 static_cast<std::size_t>(sb_stemmer_length(stemmer)));
  // A stem is never empty: a word the stemmer would erase stays as it was.
  out = scratch.empty() ? term : std::string_view(scratch);
  return true;
}

std::vector<std::string> stem_languages() {
  std::vector<std::string> names;
  for (const char** name = sb_stemmer_list(); *name != nullptr; ++name) names.emplace_back(*name);
  // Sorted so that error messages list the known languages in a stable order.
  std::sort(names.begin(), names.end());
  return names;
}

bool is_stem_language(std::string_view name) {
  for (const char** known = sb_stemmer_list(); *known != nullptr; ++known) {
    if (name == *known) return true;
  }
  return false;
}

}  // namespace vantomir::search
