// Classes: heap types created once, on first use, and kept for the life of
// the process.
#pragma once

#include <Python.h>

#include <cstring>

#include "frame/error.hpp"

namespace vantomir::frame {

class ClassSlot {
 public:
  // `spec.name` is the full type name: "vantomir.Editop" for records that
  // must unpickle from the package, a bare name otherwise.
  explicit constexpr ClassSlot(PyType_Spec spec) : spec_(spec) {}

  // The type object, created on the first call.
  Result<PyObject*> type();
  const char* bare_name() const;

 private:
  PyType_Spec spec_;
  PyObject* type_ = nullptr;
};

// Creates the class's type if needed and sets it on the module under its
// bare name.
Status add_class(PyObject* module, ClassSlot& slot);

}  // namespace vantomir::frame
