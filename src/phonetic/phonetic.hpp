// The phonetic group: Soundex codes and their comparisons.
#pragma once

#include <Python.h>

#include "frame/error.hpp"

namespace vantomir::phonetic {

// Adds soundex_encode, soundex_distance, soundex_similarity,
// soundex_normalized_similarity and soundex_normalized_distance, in that order.
frame::Status register_phonetic(PyObject* module);

}  // namespace vantomir::phonetic
