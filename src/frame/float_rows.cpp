/*
 * Reads Python sequences of numbers into float vectors and into rows of floats, appending each
 * row's numbers to one flat buffer and recording where each row ends. str and bytes are refused
 * before they are read as sequences. Each item goes through float conversion and is narrowed to 32
 * bits; a failure returns false with a Python exception set and out partly filled.
 */
#include "frame/float_rows.hpp"

#include <algorithm>

#include "frame/ref.hpp"

namespace vantomir::frame {
namespace {

// Appends the numbers of one sequence as floats.
bool append_floats(PyObject* object, std::vector<float>& out) {
  // Strings and bytes are sequences but not of numbers, so they are refused before PySequence_Fast
  // would accept them.
  if (PyUnicode_Check(object) || PyBytes_Check(object)) {
    PyErr_Format(PyExc_TypeError, "expected a sequence of numbers, got %.200s",
                 Py_TYPE(object)->tp_name);
    return false;
  }
  // PySequence_Fast yields a list or tuple (other iterables are copied into a list), so items can
  // be read by index.
  Ref items = Ref::steal(PySequence_Fast(object, "expected a sequence of numbers"));
  if (!items) return false;
  const std::size_t needed =
      out.size() + static_cast<std::size_t>(PySequence_Fast_GET_SIZE(items.get()));
  // Growing to at least twice the capacity keeps repeated row appends amortized linear instead of
  // reallocating for every row.
  if (needed > out.capacity()) out.reserve(std::max(needed, 2 * out.capacity()));
  // Sizes and items are read afresh each step: a number's __float__ may
  // change the list.
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.get()); ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(items.get(), i);
    if (PyFloat_CheckExact(item)) {
      out.push_back(static_cast<float>(PyFloat_AS_DOUBLE(item)));
      continue;
    }
    // The item is held across PyFloat_AsDouble, because __float__ may remove the list's reference
    // to it.
    const Ref held = Ref::borrow(item);
    const double value = PyFloat_AsDouble(held.get());
    if (value == -1.0 && PyErr_Occurred()) return false;
    out.push_back(static_cast<float>(value));
  }
  return true;
}

}  // namespace

// No rows count as uniform with length 0; rows of lengths 3, 3, 2 give nullopt.
std::optional<std::size_t> FloatRows::uniform_length() const {
  if (rows() == 0) return 0;
  const std::size_t first = length(0);
  for (std::size_t i = 1; i < rows(); ++i) {
    if (length(i) != first) return std::nullopt;
  }
  return first;
}

bool read_float_vector(PyObject* object, std::vector<float>& out) {
  out.clear();
  return append_floats(object, out);
}

bool read_float_rows(PyObject* object, FloatRows& out) {
  out.values.clear();
  // starts always begins with 0, so row i spans starts[i] to starts[i + 1]; resetting both here
  // makes a reused out hold only this read.
  out.starts.assign(1, 0);
  if (PyUnicode_Check(object) || PyBytes_Check(object)) {
    PyErr_Format(PyExc_TypeError, "expected a sequence of vectors, got %.200s",
                 Py_TYPE(object)->tp_name);
    return false;
  }
  Ref rows = Ref::steal(PySequence_Fast(object, "expected a sequence of vectors"));
  if (!rows) return false;
  out.starts.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(rows.get())) + 1);
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(rows.get()); ++i) {
    const Ref row = Ref::borrow(PySequence_Fast_GET_ITEM(rows.get(), i));
    // When the first row is a list, its length sizes the whole buffer on the guess that all rows
    // share it; append_floats grows the buffer when they do not.
    if (i == 0 && PyList_Check(row.get())) {
      out.values.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(rows.get())) *
                         static_cast<std::size_t>(PyList_GET_SIZE(row.get())));
    }
    if (!append_floats(row.get(), out.values)) return false;
    // A row's end is recorded only once it has been read whole, so after a failure rows() counts
    // complete rows only.
    out.starts.push_back(out.values.size());
  }
  return true;
}

}  // namespace vantomir::frame
