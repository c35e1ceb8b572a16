// Looking at the elements of a batch under the interpreter lock: each
// becomes an Element view that worker threads may read without it.
#pragma once

#include <Python.h>

#include "frame/error.hpp"
#include "process/choice_score.hpp"
#include "types/seq.hpp"

namespace vantomir::process {

// What an element that is None, or that no scorer can read (an int, an
// object that is no sequence), becomes.
enum class Unreadable : unsigned char {
  skip,          // extract: the element gives no result
  score_zero,    // cdist: its cells are 0.0
};

// The first look: None, other missing values, and byte-form objects are
// decided here; kind `general` with no data means the element still has to
// be converted (convert_general).  The output of a processor is not tested
// for missing values (`test_missing` false), as the scorers do not test it.
Element look_at(PyObject* object, Unreadable unreadable, bool test_missing = true);

// Converts an element into `out`.  False (no exception set) when no scorer
// can read it; an error when the conversion raised, as the scorers raise.
frame::Result<bool> convert_general(PyObject* object, types::Seq& out);

}  // namespace vantomir::process
