// The affine-gap group: Gotoh's distance in its four kinds.
#pragma once

#include <Python.h>

#include "frame/error.hpp"

namespace vantomir::affine_gap {

// Adds gotoh_distance, gotoh_similarity, gotoh_normalized_distance and
// gotoh_normalized_similarity, in that order.
frame::Status register_affine_gap(PyObject* module);

}  // namespace vantomir::affine_gap
