// ScoreAlignment: a score and the half-open ranges of the source and the
// destination that produced it, as partial matching reports them.
#pragma once

#include <Python.h>

#include <cstdint>

#include "frame/error.hpp"
#include "frame/heap_type.hpp"
#include "frame/ref.hpp"

namespace vantomir::distance {

struct ScoreAlignment {
  double score = 0.0;
  std::uint64_t src_start = 0;
  std::uint64_t src_end = 0;
  std::uint64_t dest_start = 0;
  std::uint64_t dest_end = 0;
};

frame::ClassSlot& score_alignment_class();
frame::Result<frame::Ref> make_score_alignment(const ScoreAlignment& value);

}  // namespace vantomir::distance
