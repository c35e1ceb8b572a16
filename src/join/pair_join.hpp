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

  // The rows of the source elements at places [begin, end) of the join's
  // working order, each element's rows together and best first; the places
  // [0, size of the source) cover every element once.  The elements are
  // spread over the shared pool; the calling thread waits for them.
  // in_source_order() puts the rows of all places back in source order.
  std::vector<JoinRow> rows(std::size_t begin, std::size_t end) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Sorts rows by source element, each element's rows kept in their order.
void in_source_order(std::vector<JoinRow>& rows);

}  // namespace vantomir::join
