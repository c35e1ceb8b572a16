// The metric functions, per metric in registration order.
#pragma once

#include <Python.h>

#include <array>

namespace vantomir::distance {

std::array<PyMethodDef*, 4> indel_functions();
std::array<PyMethodDef*, 4> lcs_seq_functions();

}  // namespace vantomir::distance
