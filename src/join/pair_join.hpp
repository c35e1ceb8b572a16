// The join of one ordered pair of arrays: every source element scored
// against the target elements through the text, sparse and dense channels,
// fused by weighted Reciprocal Rank Fusion, its best n targets kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "join/join_array.hpp"

namespace vantomir::join {

// The target of a row that stands for a source element with no match.
inline constexpr std::uint32_t kNoTarget = std::numeric_limits<std::uint32_t>::max();

// One result row.  A channel that was off for the source element has its
// bit clear in `channels`; a channel that was on but did not reach the
// target reports 0.
struct JoinRow {
  std::uint32_t src;
  std::uint32_t tgt;
  double score;
  double text_score;
  float sparse_score;
  float dense_score;
  std::uint8_t channels;  // JoinArray::Member bits: kText, kSparse, kDense
};

// The join of one pair, prepared once (indexes over the target array) and
// run over ranges of source elements, so that a caller can report progress
// and look for signals between ranges.
class PairJoin {
 public:
  PairJoin(const JoinSettings& settings, const JoinArray& source, const JoinArray& target,
           std::uint64_t n, std::optional<double> score_cutoff);
  ~PairJoin();
  PairJoin(const PairJoin&) = delete;
  PairJoin& operator=(const PairJoin&) = delete;

  // The rows of source elements [begin, end), in source order, each
  // element's rows best first.  The elements are spread over the shared
  // pool; the calling thread waits for them.
  std::vector<JoinRow> rows(std::size_t begin, std::size_t end) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace vantomir::join
