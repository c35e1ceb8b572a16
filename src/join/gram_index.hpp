// Character n-grams of the target texts of a scored join, for candidates
// that share no whole word with the source (a typo inside the only
// distinguishing word).  A text's grams are the distinct runs of n code
// points of the text with one space added at each end; each gram weighs
// its idf, and two texts compare by the cosine of their weighted gram sets.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "join/processed_texts.hpp"

namespace vantomir::join {

inline constexpr std::uint32_t kNoGram = std::numeric_limits<std::uint32_t>::max();

// The distinct grams of text i of `texts`, as keys (n code points of 21
// bits each, the first highest, so that keys order as the grams do),
// ascending.  A text shorter than n with its spaces is one gram.
void gram_keys(const ProcessedTexts& texts, std::size_t i, std::size_t n,
               std::vector<std::uint64_t>& keys);

// idf of a gram found in `df` of `docs` texts.
inline double gram_idf(std::size_t docs, std::uint64_t df) {
  const double d = static_cast<double>(df);
  return std::log((static_cast<double>(docs) - d + 0.5) / (d + 0.5) + 1.0);
}

class GramIndex {
 public:
  GramIndex(const ProcessedTexts& targets, std::size_t n);

  std::size_t n() const { return n_; }
  std::size_t num_docs() const { return docs_; }
  std::uint32_t find(std::uint64_t key) const {
    const auto found = ids_.find(key);
    return found == ids_.end() ? kNoGram : found->second;
  }
  std::uint64_t df(std::uint32_t g) const { return ends_[g] - (g == 0 ? 0 : ends_[g - 1]); }
  double idf(std::uint32_t g) const { return idf_[g]; }
  std::span<const std::uint32_t> postings(std::uint32_t g) const {
    const std::uint64_t begin = g == 0 ? 0 : ends_[g - 1];
    return std::span<const std::uint32_t>(docs_of_).subspan(begin, ends_[g] - begin);
  }
  // Euclidean norm of a target's gram weights (0 for a text not usable).
  double norm(std::uint32_t t) const { return norms_[t]; }
  void prefetch_norm(std::uint32_t t) const { __builtin_prefetch(&norms_[t]); }

 private:
  std::size_t n_;
  std::size_t docs_;
  absl::flat_hash_map<std::uint64_t, std::uint32_t> ids_;
  std::vector<double> idf_;
  std::vector<std::uint64_t> ends_;
  std::vector<std::uint32_t> docs_of_;
  std::vector<double> norms_;
};

}  // namespace vantomir::join
