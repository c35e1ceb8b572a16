// The batch-matching module functions, in registration order.
#pragma once

#include <Python.h>

#include <array>

namespace vantomir::process {

// extract, extract_one, extract_iter
std::array<PyMethodDef*, 3> extract_functions();
// cdist
PyMethodDef* cdist_function();
// _extract_plain: the package's extract for lists of text
PyMethodDef* extract_plain_function();
// _cdist_into: cdist and its pairwise form into a caller's buffer
PyMethodDef* cdist_into_function();
// _metric_into: the metric functions over a matrix, into a caller's buffer
PyMethodDef* metric_into_function();
// _set_thread_cap, _call_workers, _concurrency
std::array<PyMethodDef*, 3> thread_functions();

}  // namespace vantomir::process
