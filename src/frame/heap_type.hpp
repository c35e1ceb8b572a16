// Classes: heap types created once, on first use, and kept for the life of
// the process.
#pragma once

#include <Python.h>

#include <cstring>

#include "frame/error.hpp"

namespace vantomir::frame {

class ClassSlot {
 public:
  // `type_form.name` is the full type name: "vantomir.Editop" for records that
  // must unpickle from the package, a bare name otherwise.
  explicit constexpr ClassSlot(PyType_Spec type_form) : type_form_(type_form) {}
  // `construct` becomes the type's vectorcall entry: calling the class then
  // skips building an argument tuple and dict.  (PyType_Spec has no slot for it
  // in the interpreter versions supported.)
  constexpr ClassSlot(PyType_Spec type_form, vectorcallfunc construct)
      : type_form_(type_form), construct_(construct) {}

  // The type object, created on the first call.
  Result<PyObject*> type();
  const char* bare_name() const;
  // The type object if it exists, else null; never creates it.
  PyTypeObject* existing() const { return reinterpret_cast<PyTypeObject*>(type_); }

 private:
  PyType_Spec type_form_;
  vectorcallfunc construct_ = nullptr;
  PyObject* type_ = nullptr;
};

// Calls a class's vectorcall constructor with the tuple-and-dict form of a
// call (what `tp_new` receives), laid out as a vector call.
PyObject* construct_from_tuple(vectorcallfunc construct, PyTypeObject* type, PyObject* args,
                               PyObject* kwargs);

// Creates the class's type if needed and sets it on the module under its
// bare name.
Status add_class(PyObject* module, ClassSlot& slot);

}  // namespace vantomir::frame
