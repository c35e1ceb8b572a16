// The fuzzy score of the re-ranking methods: the normalised Indel similarity
// of the raw query text and a raw document text, 1 - distance / (total
// length), compared code point by code point (byte by byte when both texts
// are ASCII, which gives the same result).  1.0 for two empty texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "algorithms/indel.hpp"
#include "search/tokenise.hpp"

namespace vantomir::search {

namespace fuzzy_detail {

inline bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

using tokenise_detail::decode_code_points;

template <class T>
double normalised_similarity(std::span<const T> a, std::span<const T> b) {
  const std::uint64_t total = a.size() + b.size();
  if (total == 0) return 1.0;
  const std::uint64_t distance = algorithms::indel_distance(a, b);
  return 1.0 - static_cast<double>(distance) / static_cast<double>(total);
}

}  // namespace fuzzy_detail

// A query prepared once for scoring against many documents on one thread.
class FuzzyQuery {
 public:
  explicit FuzzyQuery(std::string_view query)
      : query_(query), ascii_(fuzzy_detail::is_ascii(query)) {
    fuzzy_detail::decode_code_points(query, query_code_points_);
  }

  double score(std::string_view document) {
    using namespace fuzzy_detail;
    if (ascii_ && is_ascii(document)) {
      return normalised_similarity(bytes_of(query_), bytes_of(document));
    }
    fuzzy_detail::decode_code_points(document, document_code_points_);
    return normalised_similarity(std::span<const std::uint32_t>(query_code_points_),
                                 std::span<const std::uint32_t>(document_code_points_));
  }

 private:
  std::string_view query_;
  bool ascii_;
  std::vector<std::uint32_t> query_code_points_;
  std::vector<std::uint32_t> document_code_points_;
};

// compute_fuzzy_score of one pair.
inline double compute_fuzzy_score(std::string_view query, std::string_view document) {
  return FuzzyQuery(query).score(document);
}

}  // namespace vantomir::search
