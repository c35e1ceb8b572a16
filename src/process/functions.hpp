// The batch-matching module functions, in registration order.
#pragma once

#include <Python.h>

#include <array>

namespace vantomir::process {

// extract, extract_one, extract_iter
std::array<PyMethodDef*, 3> extract_functions();
// cdist
PyMethodDef* cdist_function();

}  // namespace vantomir::process
