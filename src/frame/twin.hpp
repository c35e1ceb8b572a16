// Documented twins of module functions: the same entry under another name
// and docstring, bound to another module, so that a package in front of the
// extension can show its own names and help at no cost per call while the
// extension's functions keep theirs.
#pragma once

#include <Python.h>

namespace vantomir::frame {

// _documented_twin(function, name, doc, module)
PyMethodDef* documented_twin_function();

}  // namespace vantomir::frame
