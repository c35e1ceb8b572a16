#include <Python.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/function.hpp"
#include "frame/guard.hpp"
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
  // A bare type name alone would leave `__module__` as "builtins", where
  // pickle cannot find the class again (and the interpreter warns about it).
  // The class lives in the extension module: it is created under the
  // qualified name, which sets its module, and then takes the bare name.
  const bool bare = std::strchr(type_form_.name, '.') == nullptr;
  PyType_Spec form = type_form_;
  std::string qualified;
  if (bare) {
    qualified = std::string(kHomeModule) + "." + type_form_.name;
    form.name = qualified.c_str();
  }
  PyObject* created = PyType_FromSpec(&form);
  if (created == nullptr) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    Ref cause = Ref::steal(value);
    Ref type_ref = Ref::steal(type);
    Py_XDECREF(traceback);
    PyErr_Format(PyExc_ImportError, "An error occurred while initializing class %s",
                 bare_name());
    if (cause) {
      PyObject *new_type, *new_value, *new_traceback;
      PyErr_Fetch(&new_type, &new_value, &new_traceback);
      PyErr_NormalizeException(&new_type, &new_value, &new_traceback);
      PyException_SetCause(new_value, cause.release());
      PyErr_Restore(new_type, new_value, new_traceback);
    }
    return Error::pending();
  }
  if (bare) {
    // The interpreter keeps its own copy of the qualified name; the bare
    // name is its tail.
    reinterpret_cast<PyTypeObject*>(created)->tp_name += std::strlen(kHomeModule) + 1;
  }
  if (construct_ != nullptr) reinterpret_cast<PyTypeObject*>(created)->tp_vectorcall = construct_;
  type_ = created;  // kept for the life of the process
  return type_;
}

const char* ClassSlot::bare_name() const {
  const char* dot = std::strrchr(type_form_.name, '.');
  return dot ? dot + 1 : type_form_.name;
}

namespace {

PyObject* lay_out_and_construct(vectorcallfunc construct, PyTypeObject* type, PyObject* args,
                                PyObject* kwargs) {
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  const Py_ssize_t nkw = kwargs ? PyDict_GET_SIZE(kwargs) : 0;
  std::vector<PyObject*> stack(static_cast<std::size_t>(nargs + nkw) + 1);
  for (Py_ssize_t i = 0; i < nargs; ++i) {
    stack[static_cast<std::size_t>(i)] = PyTuple_GET_ITEM(args, i);
  }
  Ref kwnames;
  if (nkw > 0) {
    kwnames = Ref::steal(PyTuple_New(nkw));
    if (!kwnames) return nullptr;
    Py_ssize_t pos = 0, k = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      PyTuple_SET_ITEM(kwnames.get(), k, Py_NewRef(key));
      stack[static_cast<std::size_t>(nargs + k)] = value;
      ++k;
    }
  }
  return construct(reinterpret_cast<PyObject*>(type), stack.data(),
                   static_cast<std::size_t>(nargs), kwnames.get());
}

}  // namespace

PyObject* construct_from_tuple(vectorcallfunc construct, PyTypeObject* type, PyObject* args,
                               PyObject* kwargs) {
  return guarded<PyObject*>(nullptr,
                            [&] { return lay_out_and_construct(construct, type, args, kwargs); });
}

Status add_class(PyObject* module, ClassSlot& slot) {
  auto type = slot.type();
  if (!type) return std::move(type).error();
  if (PyModule_AddObjectRef(module, slot.bare_name(), *type) < 0) return Error::pending();
  return Ok{};
}

}  // namespace vantomir::frame
