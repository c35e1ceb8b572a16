#include "search/arguments.hpp"

#include <cstdint>

namespace vantomir::search {

namespace {

constexpr const char* kStrIsNotAList =
    "'str' object cannot be converted to a list: a str is not accepted as a list";

// A tuple of the items of a sequence that is not a str.
PyObject* items_of(PyObject* arg) {
  if (PyUnicode_Check(arg)) {
    PyErr_SetString(PyExc_TypeError, kStrIsNotAList);
    return nullptr;
  }
  if (!PySequence_Check(arg)) {
    PyErr_Format(PyExc_TypeError, "'%.200s' object cannot be converted to 'Sequence'",
                 Py_TYPE(arg)->tp_name);
    return nullptr;
  }
  return PySequence_Tuple(arg);
}

bool require_str(PyObject* item) {
  if (PyUnicode_Check(item)) return true;
  PyErr_Format(PyExc_TypeError, "'%.200s' object cannot be converted to 'str'",
               Py_TYPE(item)->tp_name);
  return false;
}

}  // namespace

bool convert_text(PyObject* arg, TextArg& out) {
  if (!require_str(arg)) return false;
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(arg, &size);
  if (data == nullptr) return false;
  out.text = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

bool convert_text_list(PyObject* arg, TextList& out) {
  frame::Ref items = frame::Ref::steal(items_of(arg));
  if (!items) return false;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.get()); ++i) {
    if (!require_str(PyTuple_GET_ITEM(items.get(), i))) return false;
  }
  out.items = std::move(items);
  return true;
}

bool convert_mask(PyObject* arg, Mask& out) {
  frame::Ref items = frame::Ref::steal(items_of(arg));
  if (!items) return false;
  const Py_ssize_t size = PyTuple_GET_SIZE(items.get());
  out.present = true;
  out.allowed.assign(static_cast<std::size_t>(size), 0);
  for (Py_ssize_t i = 0; i < size; ++i) {
    bool allowed = false;
    if (!frame::read_bool(PyTuple_GET_ITEM(items.get(), i), allowed)) return false;
    out.allowed[static_cast<std::size_t>(i)] = allowed ? 1 : 0;
  }
  return true;
}

}  // namespace vantomir::search
