#include <Python.h>

#include <string>

#include "frame/function.hpp"
#include "frame/heap_type.hpp"

namespace vantomir::frame {

namespace {
constexpr const char* kHomeModule = "_vantomir";
}  // namespace

Status add_function(PyObject* module, PyMethodDef* def) {
  Ref name = Ref::steal(PyModule_GetNameObject(module));
  if (!name) return Error::pending();
  Ref function = Ref::steal(PyCFunction_NewEx(def, module, name.get()));
  if (!function) return Error::pending();
  if (PyModule_AddObjectRef(module, def->ml_name, function.get()) < 0) return Error::pending();
  return Ok{};
}

Result<PyObject*> ClassSlot::type() {
  if (type_ != nullptr) return type_;
  // A bare type name would make the interpreter warn and report the class as
  // living in "builtins", where pickle cannot find it again.  The class is
  // created under the extension's name and keeps the bare name afterwards.
  const bool bare = std::strchr(type_form_.name, '.') == nullptr;
  PyType_Spec spec = type_form_;
  std::string qualified;
  if (bare) {
    qualified = std::string(kHomeModule) + "." + type_form_.name;
    spec.name = qualified.c_str();
  }
  PyObject* created = PyType_FromSpec(&spec);
  if (created == nullptr) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    Ref cause = Ref::steal(value);
    Ref type_ref = Ref::steal(type);
    Py_XDECREF(traceback);
    PyErr_Format(PyExc_ImportError, "An error occurred while initializing class %s", bare_name());
    if (cause) {
      PyObject *new_type, *new_value, *new_traceback;
      PyErr_Fetch(&new_type, &new_value, &new_traceback);
      PyErr_NormalizeException(&new_type, &new_value, &new_traceback);
      PyException_SetCause(new_value, cause.release());
      PyErr_Restore(new_type, new_value, new_traceback);
    }
    return Error::pending();
  }
  if (bare) reinterpret_cast<PyTypeObject*>(created)->tp_name = type_form_.name;
  if (construct_ != nullptr) reinterpret_cast<PyTypeObject*>(created)->tp_vectorcall = construct_;
  type_ = created;  // kept for the life of the process
  return type_;
}

const char* ClassSlot::bare_name() const {
  const char* dot = std::strrchr(type_form_.name, '.');
  return dot ? dot + 1 : type_form_.name;
}

Status add_class(PyObject* module, ClassSlot& slot) {
  auto type = slot.type();
  if (!type) return std::move(type).error();
  if (PyModule_AddObjectRef(module, slot.bare_name(), *type) < 0) return Error::pending();
  return Ok{};
}

}  // namespace vantomir::frame
