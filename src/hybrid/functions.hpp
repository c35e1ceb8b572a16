// What the hybrid-search area adds to the module: the HybridSearchIndex
// class and the cosine_similarity_matrix function.
#pragma once

#include <Python.h>

#include "frame/heap_type.hpp"

namespace vantomir::hybrid {

frame::ClassSlot& hybrid_search_index_class();

PyMethodDef* cosine_similarity_matrix_function();
PyMethodDef* cosine_similarity_into_function();

}  // namespace vantomir::hybrid
