/*
 * Converts a Python sequence of (str, bool) pairs into sort keys appended to out.keys. On the
 * first bad element it raises a TypeError or ValueError and returns false; keys already appended
 * stay in place. The Converter clears the keys and handles None before calling it.
 */
#include "hybrid/arguments.hpp"

#include "frame/ref.hpp"

namespace vantomir::hybrid {

bool convert_sort_keys(PyObject* arg, SortKeysArg& out) {
  // A str is itself a sequence, so it is rejected explicitly rather than read character by
  // character.
  if (PyUnicode_Check(arg) || !PySequence_Check(arg)) {
    PyErr_Format(PyExc_TypeError, "'%.200s' object cannot be converted to 'List'",
                 Py_TYPE(arg)->tp_name);
    return false;
  }
  // A tuple of the items, so that nothing can free them while they are read.
  const frame::Ref items = frame::Ref::steal(PySequence_Tuple(arg));
  // PySequence_Tuple has already set the exception; false passes it on.
  if (!items) return false;
  const Py_ssize_t count = PyTuple_GET_SIZE(items.get());
  out.keys.reserve(static_cast<std::size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* item = PyTuple_GET_ITEM(items.get(), i);
    if (!PyTuple_Check(item)) {
      PyErr_Format(PyExc_TypeError, "'%.200s' object cannot be converted to 'tuple'",
                   Py_TYPE(item)->tp_name);
      return false;
    }
    if (PyTuple_GET_SIZE(item) != 2) {
      PyErr_Format(PyExc_ValueError, "expected tuple of length 2, but got tuple of length %zd",
                   PyTuple_GET_SIZE(item));
      return false;
    }
    PyObject* path = PyTuple_GET_ITEM(item, 0);
    if (!PyUnicode_Check(path)) {
      PyErr_Format(PyExc_TypeError, "'%.200s' object cannot be converted to 'str'",
                   Py_TYPE(path)->tp_name);
      return false;
    }
    Py_ssize_t size = 0;
    // The UTF-8 text belongs to the str object and is copied into key.path; encoding failure
    // leaves an exception set.
    const char* text = PyUnicode_AsUTF8AndSize(path, &size);
    if (text == nullptr) return false;
    filter::SortKey key;
    key.path.assign(text, static_cast<std::size_t>(size));
    // The second element must convert to a bool, which is stored as reverse.
    if (!frame::read_bool(PyTuple_GET_ITEM(item, 1), key.reverse)) return false;
    out.keys.push_back(std::move(key));
  }
  return true;
}

}  // namespace vantomir::hybrid
