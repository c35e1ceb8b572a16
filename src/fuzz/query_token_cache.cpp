/*
 * Builds the query's share of every token score once: its sort key, its distinct sorted tokens,
 * per-byte position masks and byte counts. Four token scorers then take the cache, or a null
 * pointer, in which case they recompute the same query data on each call. QueryKey and
 * split_with_cache are the two switch points. The first gives the sort key as a view into the
 * cache or as an owned string. The second gives the token split either from the cached token set
 * or from a full split of both texts. Scorers only read the cache, so it must outlive every call
 * that uses it.
 */
#include "fuzz/query_token_cache.hpp"

#include <algorithm>

#include "fuzz/indel_score.hpp"
#include "fuzz/partial_ratio.hpp"
#include "fuzz/score.hpp"
#include "fuzz/text.hpp"
#include "fuzz/token_ratios.hpp"

namespace vantomir::fuzz {

QueryTokenCache::QueryTokenCache(std::string_view query) : sorted_key_(tokens_sort_key(query)) {
  // Split the key, not the query, so that the views point into the cache.
  tokens_ = split_tokens(sorted_key_);
  // The key holds the tokens in sorted order, so the split is already sorted and this leaves the
  // distinct sorted set that tokens() returns.
  remove_duplicates(tokens_);
  const std::span<const std::uint8_t> bytes = bytes_of(sorted_key_);
  // Each mask is one 64-bit word, so masks are filled only for a nonempty ASCII key of at most 64
  // bytes; a 70-byte key leaves them all zero while byte_counts_ is still filled.
  masks_valid_ = !bytes.empty() && bytes.size() <= 64 && types::is_ascii(bytes);
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    // For the key "a ab" this sets masks['a'] to bits 0 and 2 (5), masks[' '] to 2 and masks['b']
    // to 8.
    if (masks_valid_) masks_[bytes[k]] |= std::uint64_t{1} << k;
    ++byte_counts_[bytes[k]];
  }
}

namespace {

// The query's sort key, from the cache or computed.
class QueryKey {
 public:
  QueryKey(std::string_view query, const QueryTokenCache* cache) {
    if (cache != nullptr) {
      view_ = cache->sorted_key();
    } else {
      own_ = tokens_sort_key(query);
      view_ = own_;
    }
  }
  // Copying is deleted because view_ may point into own_, and a copy would keep viewing the
  // source's string.
  QueryKey(const QueryKey&) = delete;
  QueryKey& operator=(const QueryKey&) = delete;
  std::string_view view() const { return view_; }

 private:
  std::string own_;
  std::string_view view_;
};

// With a cache only the choice is split, sorted and deduplicated; the cached query set is already
// in that form, so split_sorted_sets gets two sorted distinct sets.
TokenSplit split_with_cache(std::string_view query, std::string_view choice,
                            const QueryTokenCache* cache) {
  if (cache == nullptr) return tokens_to_set_intersection_diff(query, choice);
  Tokens set_b = split_tokens(choice);
  sort_tokens(set_b);
  remove_duplicates(set_b);
  return split_sorted_sets<std::string_view>(cache->tokens(), set_b);
}

}  // namespace

double token_sort_ratio_bytes(std::string_view query, std::string_view choice,
                              std::optional<double> cutoff, const QueryTokenCache* cache) {
  const QueryKey key(query, cache);
  return apply_cutoff(indel_score_100(key.view(), tokens_sort_key(choice), cutoff), cutoff);
}

double token_set_ratio_bytes(std::string_view query, std::string_view choice,
                             std::optional<double> cutoff, const QueryTokenCache* cache) {
  const TokenSplit split = split_with_cache(query, choice, cache);
  return apply_cutoff(token_set_score<TextTokens>(split, true), cutoff);
}

double partial_token_sort_ratio_bytes(std::string_view query, std::string_view choice,
                                      std::optional<double> cutoff, const QueryTokenCache* cache) {
  const QueryKey key(query, cache);
  return apply_cutoff(partial_ratio_str(key.view(), tokens_sort_key(choice)), cutoff);
}

double partial_token_ratio_bytes(std::string_view query, std::string_view choice,
                                 std::optional<double> cutoff, const QueryTokenCache* cache) {
  // If the set part already scores 100 the maximum cannot grow, so the choice's sort key and the
  // partial ratio are skipped.
  const double set = partial_token_set_score<TextTokens>(split_with_cache(query, choice, cache));
  if (set == 100.0) return apply_cutoff(set, cutoff);
  const QueryKey key(query, cache);
  return apply_cutoff(std::max(partial_ratio_str(key.view(), tokens_sort_key(choice)), set),
                      cutoff);
}

}  // namespace vantomir::fuzz
