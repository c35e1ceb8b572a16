// WRatio, the weighted combination of the plain, partial and token ratios,
// and QRatio, the plain ratio that scores empty inputs 0.
#pragma once

#include <optional>
#include <string_view>

#include "fuzz/query_token_cache.hpp"
#include "types/seq.hpp"

namespace vantomir::fuzz {

// Ratios of lengths below this take the token path, others the partial path.
inline constexpr double kTokenPathRatio = 1.5;
// Above this ratio of lengths partial scores count less.
inline constexpr double kLongRatio = 8.0;
inline constexpr double kPartialScale = 0.9;
inline constexpr double kLongPartialScale = 0.6;
// Every token-based score is scaled by this.
inline constexpr double kTokenScale = 0.95;
// The most a token score can contribute (100 scaled).
inline constexpr double kTokenCeiling = 95.0;

// Both end with the cutoff rule.
double wratio(const types::Seq& a, const types::Seq& b, std::optional<double> cutoff);
double qratio(const types::Seq& a, const types::Seq& b, std::optional<double> cutoff);

// WRatio of a query text and a choice text of batch matching, counting
// bytes; `cache`, when given, was built from `query`.  `ratio`, when given,
// is the pair's plain ratio with the same cutoff, 100 * indel_normalized_sim,
// computed by the caller from the query's own tables.
double wratio_bytes(std::string_view query, std::string_view choice, std::optional<double> cutoff,
                    const QueryTokenCache* cache, std::optional<double> ratio = std::nullopt);

}  // namespace vantomir::fuzz
