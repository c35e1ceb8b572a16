// The fuzzy-ratio module functions, in registration order.
#pragma once

#include <Python.h>

#include <array>

namespace vantomir::fuzz {

// fuzz_ratio, fuzz_partial_ratio, fuzz_partial_ratio_alignment
std::array<PyMethodDef*, 3> ratio_functions();
// fuzz_token_sort_ratio, fuzz_token_set_ratio, fuzz_token_ratio,
// fuzz_partial_token_sort_ratio, fuzz_partial_token_set_ratio,
// fuzz_partial_token_ratio
std::array<PyMethodDef*, 6> token_functions();
// fuzz_wratio, fuzz_qratio
std::array<PyMethodDef*, 2> wratio_functions();

}  // namespace vantomir::fuzz
