/*
 * Computes the token sort and token set scores together, and the partial token score, for text and
 * for sequences of 64-bit values, letting a score cutoff prune work. The sort score comes first. A
 * perfect sort score answers both; otherwise the larger of it and the cutoff is passed as the set
 * score's cutoff. Text callers may pass a QueryTokenCache built from a. It supplies the sort key
 * and the token set and, for short ASCII keys, bit masks for a bounded LCS.
 */
#include "fuzz/token_cutoff.hpp"

#include <cstddef>
#include <string>

#include "algorithms/lcs.hpp"
#include "fuzz/indel_score.hpp"
#include "fuzz/score.hpp"
#include "fuzz/text.hpp"

namespace vantomir::fuzz {
namespace {

// A NaN cutoff prunes nothing.
double usable(double cutoff) { return std::isnan(cutoff) ? 0.0 : cutoff; }

// The sort score of the cached query (its masks valid) against an ASCII
// sort key: the byte counts reject most hopeless choices in one pass, and
// the LCS stops as soon as the needed length is out of reach.
double cached_sort_score(const QueryTokenCache& cache, std::string_view key_b, double cutoff) {
  const std::size_t len_a = cache.sorted_key().size();
  const std::uint64_t total = len_a + key_b.size();
  const std::uint64_t bound = max_distance_for(cutoff, total);
  const std::span<const std::uint8_t> bytes = bytes_of(key_b);
  if (bound != kUnbounded) {
    // sum over byte values of |count in a - count in b| = total - 2 * common
    const std::int32_t* counts_a = cache.byte_counts();
    std::int32_t counts_b[256];
    // Only the entries for bytes present in key_b are reset, so this pass costs the length of
    // key_b rather than 256 stores.
    for (const std::uint8_t c : bytes) counts_b[c] = 0;
    std::uint64_t common = 0;
    for (const std::uint8_t c : bytes) {
      // A byte is common while b has seen fewer of it than a holds, so common ends as the sum of
      // the per-byte minimums; a = "aab" and b = "abb" give common 2.
      if (counts_b[c] < counts_a[c]) ++common;
      ++counts_b[c];
    }
    // An LCS can use no more of a byte than both keys hold, so total - 2 * common is a lower bound
    // on the distance; for the example above that is 6 - 4 = 2, and if it already exceeds the
    // bound the choice scores 0.
    if (bound < total - 2 * common) return 0.0;
  }
  // The bound goes to lcs_from_pm64 as well, and the check below rejects any distance past it.
  const std::uint64_t lcs = algorithms::lcs_from_pm64(cache.masks(), len_a, bytes, bound);
  const std::uint64_t distance = total - 2 * lcs;
  if (bound != kUnbounded && distance > bound) return 0.0;
  return score_from_distance(distance, total);
}

}  // namespace

std::pair<double, double> token_sort_and_set_cutoff(std::string_view a, std::string_view b,
                                                    const QueryTokenCache* cache, double cutoff) {
  cutoff = usable(cutoff);
  Tokens tokens_b = split_tokens(b);
  sort_tokens(tokens_b);
  // tokens_b stays sorted with its duplicates for the sort key; the same vector is deduplicated
  // later for the set score.
  const std::string key_b = join_tokens(tokens_b);

  Tokens tokens_a;
  std::string own_key_a;
  std::string_view key_a;
  if (cache != nullptr) {
    key_a = cache->sorted_key();
  } else {
    tokens_a = split_tokens(a);
    sort_tokens(tokens_a);
    own_key_a = join_tokens(tokens_a);
    key_a = own_key_a;
  }

  // The byte path needs valid masks and an ASCII choice key; otherwise indel_score_100 computes
  // the score from the two keys.
  const double sort = cache != nullptr && cache->masks_valid() && is_ascii(key_b)
                          ? cached_sort_score(*cache, key_b, cutoff)
                          : indel_score_100(key_a, key_b, cutoff);
  // A perfect sort score is returned for both scores without building the sets.
  if (sort == 100.0) return {100.0, 100.0};

  remove_duplicates(tokens_b);
  std::span<const std::string_view> set_a;
  if (cache != nullptr) {
    set_a = cache->tokens();
  } else {
    remove_duplicates(tokens_a);
    set_a = tokens_a;
  }
  const TokenSplit split = split_sorted_sets<std::string_view>(set_a, tokens_b);
  // For example, sort 80 with cutoff 70 passes 80 as the set score's cutoff.
  return {sort, set_score_cutoff<TextTokens>(split, std::max(sort, cutoff))};
}

std::pair<double, double> token_sort_and_set_cutoff(std::span<const std::uint64_t> a,
                                                    std::span<const std::uint64_t> b,
                                                    double cutoff) {
  cutoff = usable(cutoff);
  // The sorted lists give the sort score, and the sets are derived from them only when that score
  // is below 100.
  const ValueTokens::List sorted_a = ValueTokens::sorted(a);
  const ValueTokens::List sorted_b = ValueTokens::sorted(b);
  const double sort = ValueTokens::ratio(sorted_a, sorted_b, cutoff);
  if (sort == 100.0) return {100.0, 100.0};
  const ValueTokens::List set_a = token_set_of<ValueTokens>(sorted_a);
  const ValueTokens::List set_b = token_set_of<ValueTokens>(sorted_b);
  const auto split = split_sorted_sets<std::uint64_t>(set_a, set_b);
  return {sort, set_score_cutoff<ValueTokens>(split, std::max(sort, cutoff))};
}

double partial_token_ratio_sc(std::string_view a, std::string_view b, const QueryTokenCache* cache,
                              double /*cutoff*/) {
  Tokens set_b = split_tokens(b);
  sort_tokens(set_b);
  remove_duplicates(set_b);
  Tokens own_set_a;
  std::span<const std::string_view> set_a;
  if (cache != nullptr) {
    set_a = cache->tokens();
  } else {
    own_set_a = split_tokens(a);
    sort_tokens(own_set_a);
    remove_duplicates(own_set_a);
    set_a = own_set_a;
  }
  const TokenSplit split = split_sorted_sets<std::string_view>(set_a, set_b);
  // One shared token counts as a perfect partial match, so the result is 100 at once.
  if (!split.intersection.empty()) return 100.0;
  // No intersection and no differences means both sets are empty, which scores 0.
  if (split.diff_ab.empty() && split.diff_ba.empty()) return 0.0;
  // Otherwise the partial ratio runs on the deduplicated sets joined back into text.
  return partial_ratio_str(join_tokens(set_a), join_tokens(set_b));
}

double partial_token_ratio_sc(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b,
                              double /*cutoff*/) {
  const ValueTokens::List set_a = token_set_of<ValueTokens>(ValueTokens::sorted(a));
  const ValueTokens::List set_b = token_set_of<ValueTokens>(ValueTokens::sorted(b));
  const auto split = split_sorted_sets<std::uint64_t>(set_a, set_b);
  // Same rules as the text version, on the sorted distinct value lists.
  if (!split.intersection.empty()) return 100.0;
  if (split.diff_ab.empty() && split.diff_ba.empty()) return 0.0;
  return ValueTokens::partial(set_a, set_b);
}

}  // namespace vantomir::fuzz
