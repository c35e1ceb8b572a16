// The common calling order of a two-sequence scorer once its arguments are
// converted: missing values, processor, conversion, common width, kernel.
#pragma once

#include <Python.h>

#include "frame/convert.hpp"
#include "frame/error.hpp"
#include "types/seq.hpp"

namespace vantomir::types {

// Returns `missing` when either input is a missing value; otherwise runs
// `kernel(a, b)` on the processed, converted inputs in their common width.
template <class R, class Kernel>
frame::Result<R> score_pair(frame::Object s1, frame::Object s2, frame::OptionalObject processor,
                            R missing, Kernel&& kernel) {
  if (is_none(s1.ptr) || is_none(s2.ptr)) return missing;
  Processed processed;
  if (Status status = get_processed_args(s1.ptr, s2.ptr, processor.ptr, processed); !status) {
    return std::move(status).error();
  }
  Seq a;
  if (Status status = extract_single(processed.first, a); !status) return std::move(status).error();
  Seq b;
  if (Status status = extract_single(processed.second, b); !status) return std::move(status).error();
  return with_common_width(a, b, kernel);
}

}  // namespace vantomir::types
