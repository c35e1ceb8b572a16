// Typo-tolerant lookup of query terms in an index's vocabulary.
//
// The vocabulary's terms are kept as code points, grouped by length, each
// with a 64-bit signature of the characters it holds.  A query term is
// compared only with terms whose length is within the edit budget, whose
// signature differs by at most that many characters and whose signature of
// neighbouring pairs differs by at most three per edit, and only those reach
// a bounded bit-parallel edit-distance scan.  The documents are never visited.
//
// Edits are counted as the optimal string alignment distance: Levenshtein's
// insertions, deletions and substitutions of one character, plus a swap of
// two neighbouring characters as one edit ("teh" is one edit from "the"),
// as a typist makes them; no character is edited again after a swap.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "search/vocabulary.hpp"

namespace vantomir::search {

// How many edits (see above) a query term may be away from the vocabulary
// terms it is expanded to: a fixed 0, 1 or 2, or by its length ("auto").
struct Fuzziness {
  static constexpr int kAuto = -1;
  int edits = 0;

  bool active() const { return edits != 0; }
  // The budget for a term of `length` code points: "auto" allows no edit up
  // to 2 characters, 1 from 3 to 5 and 2 from 6 on.
  std::size_t budget(std::size_t length) const {
    if (edits != kAuto) return static_cast<std::size_t>(edits);
    return length <= 2 ? 0 : length <= 5 ? 1 : 2;
  }
};

// At most this many vocabulary terms stand in for one query term: the
// closest first, and among equally close ones the more frequent.
inline constexpr std::size_t kMaxExpansions = 32;

struct Expansion {
  std::uint32_t term;
  std::uint32_t edits;  // 1 or 2: the exact term is not an expansion
};

class Lexicon {
 public:
  // `frequencies[id]`: how many documents hold the term.
  Lexicon(const Vocabulary& vocabulary, std::span<const std::uint64_t> frequencies);

  // The vocabulary terms other than `term` itself within `budget` edits,
  // found in more than `floor` documents, that `admit(id)` accepts, only
  // those of the fewest edits found (a term one edit away is a likelier
  // meaning than one two edits away), at most kMaxExpansions of them;
  // `frequency(id)` ranks equally close terms.
  template <class Admit, class Frequency>
  std::vector<Expansion> expand(std::string_view term, std::size_t budget, std::uint64_t floor,
                                Admit&& admit, Frequency&& frequency) const {
    std::vector<Expansion> found = within(term, budget, floor);
    std::erase_if(found, [&](const Expansion& e) { return !admit(e.term); });
    std::uint32_t closest = ~std::uint32_t{0};
    for (const Expansion& e : found) closest = std::min(closest, e.edits);
    std::erase_if(found, [&](const Expansion& e) { return e.edits != closest; });
    if (found.size() > kMaxExpansions) {
      std::partial_sort(found.begin(), found.begin() + kMaxExpansions, found.end(),
                        [&](const Expansion& a, const Expansion& b) {
                          if (a.edits != b.edits) return a.edits < b.edits;
                          const auto fa = frequency(a.term);
                          const auto fb = frequency(b.term);
                          if (fa != fb) return fa > fb;
                          return a.term < b.term;
                        });
      found.resize(kMaxExpansions);
    }
    return found;
  }

 private:
  std::vector<Expansion> within(std::string_view term, std::size_t budget,
                                std::uint64_t floor) const;

  // Calls visit(i) for each i in [begin, end) whose signature lacks at most
  // Lost of the query's classes (`query_bits`) and adds at most `gained` of
  // its own: the one pass over a length, 64 terms a step through the sliced
  // signatures.
  template <std::size_t Lost, class Visit>
  void scan(std::size_t begin, std::size_t end, std::span<const std::uint32_t> query_bits,
            std::size_t gained, std::uint64_t query_signature, Visit&& visit) const;

  // Terms ordered by length: the ids, their code points back to back and
  // where each starts, their signatures of characters and of pairs; by_length_[l] is where terms of
  // length l begin in that order.
  std::vector<std::uint32_t> ids_;
  std::vector<std::uint64_t> starts_;
  std::vector<std::uint32_t> points_;
  std::vector<std::uint64_t> signatures_;
  std::vector<std::uint64_t> pair_signatures_;
  std::vector<std::size_t> by_length_;
  // slices_[bit * blocks_ + b]: bit i set when term 64 * b + i (in the
  // order above) holds the class `bit`; holders_[bit]: how many do.
  std::size_t blocks_ = 0;
  std::vector<std::uint64_t> slices_;
  std::uint64_t holders_[64] = {};
  // The most documents any term of each length is in: a length whose terms
  // are all too rare for the caller is not scanned.
  std::vector<std::uint64_t> most_frequent_by_length_;
};

}  // namespace vantomir::search
