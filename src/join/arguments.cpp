#include "join/arguments.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "frame/ref.hpp"
#include "join/join_index.hpp"

namespace vantomir::join {

namespace {

using frame::Ref;

constexpr const char* kStrIsNotAList =
    "'str' object cannot be converted to a list: a str is not accepted as a list";

bool type_error(PyObject* object, const char* expected) {
  PyErr_Format(PyExc_TypeError, "'%.200s' object cannot be converted to '%s'",
               Py_TYPE(object)->tp_name, expected);
  return false;
}

// A tuple of the items of a sequence that is not a str (a tuple holds its
// items, so nothing that runs later can free them).
Ref items_of(PyObject* arg) {
  if (PyUnicode_Check(arg)) {
    PyErr_SetString(PyExc_TypeError, kStrIsNotAList);
    return Ref{};
  }
  if (!PySequence_Check(arg)) {
    type_error(arg, "Sequence");
    return Ref{};
  }
  return Ref::steal(PySequence_Tuple(arg));
}

// A number read without running any Python code, when it is a float or an
// exact int; false when reading it needs the object's own conversion.
bool read_plain_number(PyObject* object, double& out, bool& failed) {
  failed = false;
  if (PyFloat_Check(object)) {
    out = PyFloat_AS_DOUBLE(object);
    return true;
  }
  if (PyLong_CheckExact(object)) {
    out = PyLong_AsDouble(object);
    failed = out == -1.0 && PyErr_Occurred();
    return true;
  }
  return false;
}

// Any other number, through its own conversion (which may run Python code:
// the object is held meanwhile).
bool read_number(PyObject* object, double& out) {
  const Ref held = Ref::borrow(object);
  out = PyFloat_AsDouble(held.get());
  return !(out == -1.0 && PyErr_Occurred());
}

bool read_key(PyObject* key, std::uint32_t& out) {
  if (!PyLong_Check(key)) return type_error(key, "int");
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(key, &overflow);
  if (value == -1 && PyErr_Occurred()) return false;
  if (overflow != 0 || value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    return false;
  }
  out = static_cast<std::uint32_t>(value);
  return true;
}

// A dict of int keys and number values, sorted by key.  The keys and the
// plain values are read while walking the dict; values that need their own
// conversion are read after the walk, so that their code cannot change the
// dict under it.
bool read_sparse_vector(PyObject* dict, std::vector<SparseEntry>& entries) {
  entries.clear();
  std::vector<std::pair<std::size_t, Ref>> deferred;
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    SparseEntry entry{};
    if (!read_key(key, entry.key)) return false;
    double weight = 0.0;
    bool failed = false;
    if (read_plain_number(value, weight, failed)) {
      if (failed) return false;
      entry.weight = to_f32(weight);
    } else {
      deferred.emplace_back(entries.size(), Ref::borrow(value));
    }
    entries.push_back(entry);
  }
  for (const auto& [at, held] : deferred) {
    double weight = 0.0;
    if (!read_number(held.get(), weight)) return false;
    entries[at].weight = to_f32(weight);
  }
  std::sort(entries.begin(), entries.end(),
            [](const SparseEntry& a, const SparseEntry& b) { return a.key < b.key; });
  return true;
}

// A native float or double in a one-dimensional buffer (numpy arrays,
// array.array, memoryview), read in one go.
bool read_float_buffer(PyObject* object, std::vector<float>& out, bool& done) {
  done = false;
  if (!PyObject_CheckBuffer(object) || PyBytes_Check(object) || PyByteArray_Check(object)) {
    return true;
  }
  Py_buffer view;
  if (PyObject_GetBuffer(object, &view, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) < 0) {
    PyErr_Clear();  // read it as a sequence instead
    return true;
  }
  const std::string_view format = view.format ? view.format : "B";
  const bool is_float = format == "f" || format == "@f" || format == "=f" || format == "<f";
  const bool is_double = format == "d" || format == "@d" || format == "=d" || format == "<d";
  if (view.ndim == 1 && (is_float || is_double)) {
    const auto count = static_cast<std::size_t>(view.shape ? view.shape[0] : 0);
    out.resize(count);
    if (is_float) {
      if (count != 0) std::memcpy(out.data(), view.buf, count * sizeof(float));
    } else {
      const auto* values = static_cast<const double*>(view.buf);
      for (std::size_t i = 0; i < count; ++i) out[i] = to_f32(values[i]);
    }
    done = true;
  }
  PyBuffer_Release(&view);
  return true;
}

// A sequence of numbers.  A list may change under a number's own
// conversion: its length is read again at every step.
bool read_dense_vector(PyObject* object, std::vector<float>& out) {
  out.clear();
  if (PyUnicode_Check(object)) {
    PyErr_SetString(PyExc_TypeError, kStrIsNotAList);
    return false;
  }
  bool done = false;
  if (!read_float_buffer(object, out, done)) return false;
  if (done) return true;
  Ref items;
  PyObject* sequence = object;
  if (!PyList_Check(object) && !PyTuple_Check(object)) {
    items = items_of(object);
    if (!items) return false;
    sequence = items.get();
  }
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence); ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(sequence, i);
    double value = 0.0;
    bool failed = false;
    if (read_plain_number(item, value, failed)) {
      if (failed) return false;
    } else if (!read_number(item, value)) {
      return false;
    }
    out.push_back(to_f32(value));
  }
  return true;
}

}  // namespace

bool convert_texts(PyObject* arg, TextColumn& out) {
  const Ref items = items_of(arg);
  if (!items) return false;
  const Py_ssize_t count = PyTuple_GET_SIZE(items.get());
  std::size_t bytes = 0;
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* item = PyTuple_GET_ITEM(items.get(), i);
    if (item == Py_None) continue;
    if (!PyUnicode_Check(item)) return type_error(item, "str");
    bytes += static_cast<std::size_t>(PyUnicode_GET_LENGTH(item));
  }
  out.texts.reserve(static_cast<std::size_t>(count), bytes);
  out.present.reserve(static_cast<std::size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* item = PyTuple_GET_ITEM(items.get(), i);
    if (item == Py_None) {
      out.texts.push_back({});
      out.present.push_back(0);
      continue;
    }
    // ASCII text is read in place; other text is encoded through a
    // temporary rather than leaving a cached UTF-8 copy in the caller's str.
    if (PyUnicode_IS_ASCII(item)) {
      out.texts.push_back(std::string_view(static_cast<const char*>(PyUnicode_DATA(item)),
                                           static_cast<std::size_t>(PyUnicode_GET_LENGTH(item))));
      out.present.push_back(TextColumn::kPresent | TextColumn::kAscii);
    } else {
      const Ref encoded = Ref::steal(PyUnicode_AsUTF8String(item));
      if (!encoded) return false;
      out.texts.push_back(std::string_view(PyBytes_AS_STRING(encoded.get()),
                                           static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get()))));
      out.present.push_back(TextColumn::kPresent);
    }
  }
  return true;
}

bool convert_sparse(PyObject* arg, SparseColumn& out) {
  const Ref items = items_of(arg);
  if (!items) return false;
  const Py_ssize_t count = PyTuple_GET_SIZE(items.get());
  out.ends.reserve(static_cast<std::size_t>(count));
  out.present.reserve(static_cast<std::size_t>(count));
  std::vector<SparseEntry> entries;
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* item = PyTuple_GET_ITEM(items.get(), i);
    if (item == Py_None) {
      out.push_back({}, false);
      continue;
    }
    if (!PyDict_Check(item)) return type_error(item, "dict");
    if (!read_sparse_vector(item, entries)) return false;
    out.push_back(entries, true);
  }
  return true;
}

bool convert_dense(PyObject* arg, DenseColumn& out) {
  const Ref items = items_of(arg);
  if (!items) return false;
  const Py_ssize_t count = PyTuple_GET_SIZE(items.get());
  out.ends.reserve(static_cast<std::size_t>(count));
  out.present.reserve(static_cast<std::size_t>(count));
  std::vector<float> values;
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* item = PyTuple_GET_ITEM(items.get(), i);
    if (item == Py_None) {
      out.push_back({}, false);
      continue;
    }
    if (!read_dense_vector(item, values)) return false;
    out.push_back(values, true);
  }
  return true;
}

}  // namespace vantomir::join
