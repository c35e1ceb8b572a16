// The BK-tree group: the BKTree class.
#pragma once

#include <Python.h>

#include "frame/error.hpp"

namespace vantomir::bktree {

// Adds the class BKTree.
frame::Status register_bktree(PyObject* module);

}  // namespace vantomir::bktree
