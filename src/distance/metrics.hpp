// The metric functions, per metric in registration order.
#pragma once

#include <Python.h>

#include <array>

namespace vantomir::distance {

// The functions defined through EditKinds or SimilarityKinds list distance, similarity, normalized
// distance and normalized similarity, in that order, as kind_functions builds them.
std::array<PyMethodDef*, 4> levenshtein_functions();
std::array<PyMethodDef*, 4> hamming_functions();
std::array<PyMethodDef*, 4> indel_functions();
std::array<PyMethodDef*, 4> jaro_functions();
std::array<PyMethodDef*, 4> jaro_winkler_functions();
std::array<PyMethodDef*, 4> lcs_seq_functions();
std::array<PyMethodDef*, 4> osa_functions();
std::array<PyMethodDef*, 4> damerau_levenshtein_functions();
std::array<PyMethodDef*, 4> prefix_functions();
std::array<PyMethodDef*, 4> postfix_functions();

}  // namespace vantomir::distance
