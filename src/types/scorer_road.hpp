// The common calling order of a two-sequence scorer once its arguments are
// converted: missing values, processor, conversion, common width, kernel.
#pragma once

#include <Python.h>

#include <utility>

#include "frame/convert.hpp"
#include "frame/error.hpp"
#include "types/seq.hpp"

namespace vantomir::types {

// Returns `missing` when either input is a missing value; otherwise runs
// `body(a, b)` on the processed inputs converted to Seq.  The body returns
// an R or a Result<R>.
// With `keep_ucs2`, text of 2-byte characters is left in place (read it
// through visit_linear).
template <class R, class Body>
frame::Result<R> with_seq_pair(frame::Object s1, frame::Object s2, frame::OptionalObject processor,
                               R missing, Body&& body, bool keep_ucs2 = false) {
  if (is_none(s1.ptr) || is_none(s2.ptr)) return missing;
  Processed processed;
  if (Status status = get_processed_args(s1.ptr, s2.ptr, processor.ptr, processed); !status) {
    return std::move(status).error();
  }
  Seq a;
  if (Status status = extract_single(processed.first, a, keep_ucs2); !status) {
    return std::move(status).error();
  }
  Seq b;
  if (Status status = extract_single(processed.second, b, keep_ucs2); !status) {
    return std::move(status).error();
  }
  return body(a, b);
}

// As with_seq_pair, with `kernel(a, b)` run on the two sequences in their
// common width.
template <class R, class Kernel>
frame::Result<R> score_pair(frame::Object s1, frame::Object s2, frame::OptionalObject processor,
                            R missing, Kernel&& kernel) {
  return with_seq_pair<R>(s1, s2, processor, std::move(missing), [&](const Seq& a, const Seq& b) {
    return with_common_width(a, b, kernel);
  });
}

// As score_pair, for kernels that read each element once: text of 2-byte
// characters is read in place rather than widened.
template <class R, class Kernel>
frame::Result<R> score_pair_linear(frame::Object s1, frame::Object s2,
                                   frame::OptionalObject processor, R missing, Kernel&& kernel) {
  return with_seq_pair<R>(
      s1, s2, processor, std::move(missing),
      [&](const Seq& a, const Seq& b) { return with_common_width_linear(a, b, kernel); }, true);
}

// The road of the affine-gap and n-gram measures: no missing-value test,
// processor, conversion, and then `kernel(a, b)` in the common width of the
// two sequences, whatever their forms (ASCII text against other text, or
// text against items, compare as their values do everywhere else).
template <class R, class Kernel>
frame::Result<R> score_pair_without_missing_test(frame::Object s1, frame::Object s2,
                                     frame::OptionalObject processor, Kernel&& kernel) {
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
