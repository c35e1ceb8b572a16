// The join of one ordered pair of arrays: every source element scored
// against the target elements through the text, sparse and dense channels,
// fused by weighted Reciprocal Rank Fusion, its best n targets kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "join/join_array.hpp"

namespace vantomir::join {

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

// The rows of every source element, in source order, each element's rows
// best first.  Source elements are spread over the shared pool; the calling
// thread waits for them.
std::vector<JoinRow> pair_join(const JoinSettings& settings, const JoinArray& source,
                               const JoinArray& target, std::uint64_t n,
                               std::optional<double> score_cutoff);

}  // namespace vantomir::join
