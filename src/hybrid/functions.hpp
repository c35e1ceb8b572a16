// The module functions of the hybrid-search area.
#pragma once

#include <Python.h>

namespace vantomir::hybrid {

PyMethodDef* cosine_similarity_matrix_function();

}  // namespace vantomir::hybrid
