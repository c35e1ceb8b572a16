// The n-gram group: Jaccard and Sørensen–Dice over multisets of n-grams.
#pragma once

#include <Python.h>

#include "frame/error.hpp"

namespace vantomir::ngram {

// Adds sorensen_dice and jaccard, in that order.
frame::Status register_ngram(PyObject* module);

}  // namespace vantomir::ngram
