// Token scores that may skip work below a cutoff, for WRatio: they only
// prune and never apply the cutoff rule themselves.
//
// token_sort_and_set_cutoff returns the token sort and token set scores of
// a pair.  Their larger equals the token ratio of the pair whenever that is
// at least the cutoff, and is below the cutoff otherwise: a comparison is
// pruned only to 0, and only when it cannot reach the cutoff handed to it,
// which never exceeds what it has to beat.
#pragma once

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>
#include <utility>

#include "fuzz/query_token_cache.hpp"
#include "fuzz/token_ratios.hpp"

namespace vantomir::fuzz {

// The set score with a cutoff that rises with every comparison; a perfect
// comparison ends the search.  (The shared part against a combined string
// needs no kernel: it is a prefix of it.)
template <class K>
double set_score_cutoff(const SplitOf<K>& split, double cutoff) {
  const typename K::Joined sect = K::join(split.intersection);
  const typename K::Joined combined_ab = K::join_after(sect, split.diff_ab);
  const typename K::Joined combined_ba = K::join_after(sect, split.diff_ba);
  if (split.intersection.empty()) return K::ratio(combined_ab, combined_ba, cutoff);
  const double r1 = K::prefix_ratio(sect, combined_ab);
  if (r1 == 100.0) return r1;
  cutoff = std::max(r1, cutoff);
  const double r2 = K::prefix_ratio(sect, combined_ba);
  if (r2 == 100.0) return r2;
  cutoff = std::max(r2, cutoff);
  const double r3 = K::ratio(combined_ab, combined_ba, cutoff);
  return std::max(r3, std::max(r1, r2));
}

// (sort, set) of two texts; `cache`, when given, was built from `a`.
std::pair<double, double> token_sort_and_set_cutoff(std::string_view a, std::string_view b,
                                                    const QueryTokenCache* cache, double cutoff);

// The same for item tokens.
std::pair<double, double> token_sort_and_set_cutoff(std::span<const std::uint64_t> a,
                                                    std::span<const std::uint64_t> b,
                                                    double cutoff);

// WRatio's partial token score: 100 with a shared token, 0 without any
// token, else the partial ratio of the two token sets joined.  The cutoff
// changes nothing.
double partial_token_ratio_sc(std::string_view a, std::string_view b, const QueryTokenCache* cache,
                              double cutoff);
double partial_token_ratio_sc(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b,
                              double cutoff);

}  // namespace vantomir::fuzz
