// The edit-script functions, per metric in registration order: the
// `_editops` function, then the `_opcodes` one.
#pragma once

#include <Python.h>

#include <array>

namespace vantomir::editops {

std::array<PyMethodDef*, 2> levenshtein_script_functions();
std::array<PyMethodDef*, 2> hamming_script_functions();
std::array<PyMethodDef*, 2> indel_script_functions();
std::array<PyMethodDef*, 2> lcs_seq_script_functions();

}  // namespace vantomir::editops
