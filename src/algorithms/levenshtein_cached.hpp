// Unit-cost Levenshtein distance from one query to many texts: the query's
// pattern masks are built once and each text is scanned against them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "algorithms/common.hpp"
#include "algorithms/levenshtein_uniform.hpp"
#include "algorithms/pattern_mask.hpp"

namespace vantomir::algorithms {

template <class T>
class CachedLevenshtein {
 public:
  // `query` must outlive this object.
  explicit CachedLevenshtein(std::span<const T> query) : query_(query) {
    if (!query.empty() && query.size() <= 64) masks_.build_full(query);
  }

  // The distance from the query to `text`; with a bound, kExceeds when it
  // is larger than the bound.
  std::uint64_t distance(std::span<const T> text, std::uint64_t bound = kUnbounded) const {
    const std::size_t m = query_.size();
    const std::uint64_t length_gap = m > text.size() ? m - text.size() : text.size() - m;
    if (bound < length_gap) return kExceeds;
    if (m == 0 || text.empty()) return length_gap;
    if (m > 64) return levenshtein_uniform(query_, text, bound);
    return levenshtein_detail::scan64(masks_, m, text, bound);
  }

 private:
  std::span<const T> query_;
  PatternMask64<T> masks_;
};

}  // namespace vantomir::algorithms
