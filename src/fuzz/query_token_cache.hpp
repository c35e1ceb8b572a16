// QueryTokenCache: what a query contributes to every token score, computed
// once per batch, and the choice-level token scorers that use it.
//
// Batch matching scores one query against many choices, from worker
// threads.  The cache is built on the calling thread and then only read;
// the scorers keep their scratch state per call, so any number of them may
// share one cache.  Every scorer gives the same result with or without the
// cache.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/tokens.hpp"

namespace vantomir::fuzz {

class QueryTokenCache {
 public:
  explicit QueryTokenCache(std::string_view query);
  // The token views point into the cache's own sort key.
  QueryTokenCache(const QueryTokenCache&) = delete;
  QueryTokenCache& operator=(const QueryTokenCache&) = delete;

  // The query's tokens sorted and joined by single spaces.
  std::string_view sorted_key() const { return sorted_key_; }
  // The query's token set: distinct tokens in sorted order.
  std::span<const std::string_view> tokens() const { return tokens_; }
  // Bit k of entry v is set when byte k of the sort key is v; all zero
  // unless masks_valid().
  const std::uint64_t* masks() const { return masks_.data(); }
  // Occurrences of each byte value in the sort key.
  const std::int32_t* byte_counts() const { return byte_counts_.data(); }
  // The sort key has 1 to 64 bytes, all ASCII.
  bool masks_valid() const { return masks_valid_; }

 private:
  std::string sorted_key_;
  Tokens tokens_;
  std::array<std::uint64_t, 256> masks_{};
  std::array<std::int32_t, 256> byte_counts_{};
  bool masks_valid_ = false;
};

// The token scores of a query text against a choice text, each followed by
// the cutoff rule; `cache`, when given, was built from `query`.
double token_sort_ratio_bytes(std::string_view query, std::string_view choice,
                              std::optional<double> cutoff, const QueryTokenCache* cache);
double token_set_ratio_bytes(std::string_view query, std::string_view choice,
                             std::optional<double> cutoff, const QueryTokenCache* cache);
double partial_token_sort_ratio_bytes(std::string_view query, std::string_view choice,
                                      std::optional<double> cutoff, const QueryTokenCache* cache);
double partial_token_ratio_bytes(std::string_view query, std::string_view choice,
                                 std::optional<double> cutoff, const QueryTokenCache* cache);

}  // namespace vantomir::fuzz
