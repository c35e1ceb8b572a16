/*
 * Converts Python arguments for the search methods into C++ values, and builds the Python lists
 * and numpy arrays that those methods return. Each converter returns false with a Python exception
 * set, which the binder then raises. Text views point into the caller's str objects, which the
 * argument or the tuple held by TextList keeps alive. Sequence arguments are first copied into a
 * tuple by items_of, which refuses a str. numpy is imported by name at call time, so building
 * needs no numpy headers.
 */
#include "search/arguments.hpp"

#include <cstdint>
#include <string>

namespace vantomir::search {

namespace {

constexpr const char* kStrIsNotAList =
    "'str' object cannot be converted to a list: a str is not accepted as a list";

// A tuple of the items of a sequence that is not a str.
PyObject* items_of(PyObject* arg) {
  // A str is a sequence of characters; refusing it stops "abc" from being read as three texts or
  // three flags.
  if (PyUnicode_Check(arg)) {
    PyErr_SetString(PyExc_TypeError, kStrIsNotAList);
    return nullptr;
  }
  if (!PySequence_Check(arg)) {
    PyErr_Format(PyExc_TypeError, "'%.200s' object cannot be converted to 'Sequence'",
                 Py_TYPE(arg)->tp_name);
    return nullptr;
  }
  // The items are copied into a new tuple, so later changes to the caller's list cannot free them
  // during the call.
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
  // CPython caches the UTF-8 form inside the str object, so the view stays valid as long as arg
  // lives.
  const char* data = PyUnicode_AsUTF8AndSize(arg, &size);
  if (data == nullptr) return false;
  out.text = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

bool convert_fuzziness(PyObject* arg, std::string_view name, FuzzinessArg& out) {
  // A str other than "auto" and an int outside 0..2 both fall through to the ValueError below; a
  // bool is refused as a type even though it is an int.
  if (PyUnicode_Check(arg)) {
    if (PyUnicode_CompareWithASCIIString(arg, "auto") == 0) {
      out.value.edits = Fuzziness::kAuto;
      return true;
    }
  } else if (PyLong_Check(arg) && !PyBool_Check(arg)) {
    const long edits = PyLong_AsLong(arg);
    // An int too large for long sets OverflowError; it is cleared so that the range ValueError
    // below is raised instead.
    if (edits == -1 && PyErr_Occurred()) PyErr_Clear();
    if (edits >= 0 && edits <= 2) {
      out.value.edits = static_cast<int>(edits);
      return true;
    }
  } else {
    // The binder puts the argument's name before a TypeError's message.
    PyErr_Format(PyExc_TypeError, "expected 0, 1, 2 or 'auto', got '%.200s'",
                 Py_TYPE(arg)->tp_name);
    return false;
  }
  // The argument name is added by hand here, e.g. "argument 'fuzziness': expected 0, 1, 2 or
  // 'auto', got 3".
  const std::string prefix = "argument '" + std::string(name) + "': ";
  PyErr_Format(PyExc_ValueError, "%sexpected 0, 1, 2 or 'auto', got %R", prefix.c_str(), arg);
  return false;
}

bool convert_score_dtype(PyObject* arg, std::string_view name, ScoreDtype& out) {
  // numpy.dtype normalises every spelling, so "float32", numpy.float32 and numpy.dtype('f4') all
  // reach the name check as "float32".
  frame::Ref numpy = frame::Ref::steal(PyImport_ImportModule("numpy"));
  if (!numpy) return false;
  frame::Ref dtype = frame::Ref::steal(PyObject_CallMethod(numpy.get(), "dtype", "O", arg));
  if (!dtype) return false;
  frame::Ref label = frame::Ref::steal(PyObject_GetAttrString(dtype.get(), "name"));
  if (!label) return false;
  const char* text = PyUnicode_AsUTF8(label.get());
  if (text == nullptr) return false;
  const std::string_view chosen(text);
  if (chosen == "float32" || chosen == "float64") {
    out.single = chosen == "float32";
    return true;
  }
  const std::string message =
      "argument '" + std::string(name) + "': expected float32 or float64, got " + std::string(chosen);
  PyErr_SetString(PyExc_ValueError, message.c_str());
  return false;
}

frame::Result<std::vector<std::string_view>> query_texts(const TextList& queries) {
  // Sized up front and filled by index; on the first non-str item the conversion error is left
  // pending and the partial vector is dropped.
  std::vector<std::string_view> texts(static_cast<std::size_t>(queries.size()));
  for (Py_ssize_t i = 0; i < queries.size(); ++i) {
    TextArg text;
    if (!convert_text(queries[i], text)) return frame::Error::pending();
    texts[static_cast<std::size_t>(i)] = text.text;
  }
  return texts;
}

// [(document index, score), ...]
frame::Result<frame::Ref> id_list(const std::vector<Ranked>& ranked) {
  // PyList_SET_ITEM steals each pair; on a failure the Ref frees the list together with the pairs
  // set so far.
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(ranked.size())));
  if (!list) return frame::Error::pending();
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    // "n" packs the index as a Py_ssize_t and "d" packs the score as a float.
    PyObject* pair = Py_BuildValue("(nd)", static_cast<Py_ssize_t>(ranked[i].doc), ranked[i].score);
    if (pair == nullptr) return frame::Error::pending();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair);
  }
  return list;
}

bool new_array(std::initializer_list<Py_ssize_t> shape, const char* dtype, Py_ssize_t itemsize,
               ArrayView& out, bool zeroed) {
  frame::Ref numpy = frame::Ref::steal(PyImport_ImportModule("numpy"));
  if (!numpy) return false;
  // zeroed chooses numpy.zeros over numpy.empty; both are called with (shape, dtype).
  frame::Ref empty =
      frame::Ref::steal(PyObject_GetAttrString(numpy.get(), zeroed ? "zeros" : "empty"));
  if (!empty) return false;
  frame::Ref dims = frame::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(shape.size())));
  if (!dims) return false;
  Py_ssize_t i = 0;
  for (const Py_ssize_t extent : shape) {
    PyObject* number = PyLong_FromSsize_t(extent);
    if (number == nullptr) return false;
    PyTuple_SET_ITEM(dims.get(), i++, number);
  }
  // "Os" passes the shape tuple and the dtype name as a str, i.e. numpy.empty((rows, n),
  // 'float32').
  out.array = frame::Ref::steal(PyObject_CallFunction(empty.get(), "Os", dims.get(), dtype));
  if (!out.array) return false;
  // The buffer must be writable and C-contiguous so that callers can write row-major through
  // data<T>(); ArrayView's destructor releases the view.
  if (PyObject_GetBuffer(out.array.get(), &out.view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) < 0) {
    return false;
  }
  Py_ssize_t items = 1;
  for (const Py_ssize_t extent : shape) items *= extent;
  // Checks the item size and total byte length before anything writes through the raw pointer,
  // e.g. shape (3, 4) of float32 must give 4-byte items and 48 bytes.
  if (out.view.itemsize != itemsize || out.view.len != items * itemsize) {
    PyErr_SetString(PyExc_RuntimeError, "numpy returned an array of an unexpected layout");
    return false;
  }
  return true;
}

bool convert_path(PyObject* arg, PathArg& out) {
  // os.fspath returns either str or bytes; the other form is derived from it, so there are both
  // encoded bytes for system calls and a text for messages.
  frame::Ref path = frame::Ref::steal(PyOS_FSPath(arg));
  if (!path) return false;
  frame::Ref encoded;
  frame::Ref text;
  if (PyUnicode_Check(path.get())) {
    encoded = frame::Ref::steal(PyUnicode_EncodeFSDefault(path.get()));
    if (!encoded) return false;
    text = std::move(path);
  } else {
    text = frame::Ref::steal(PyUnicode_DecodeFSDefaultAndSize(
        PyBytes_AS_STRING(path.get()), PyBytes_GET_SIZE(path.get())));
    if (!text) return false;
    encoded = std::move(path);
  }
  // backslashreplace encodes the lone surrogates left by undecodable path bytes, so such a path
  // still has a printable display.
  frame::Ref shown = frame::Ref::steal(PyUnicode_AsEncodedString(text.get(), "utf-8", "backslashreplace"));
  if (!shown) return false;
  out.display.assign(PyBytes_AS_STRING(shown.get()),
                     static_cast<std::size_t>(PyBytes_GET_SIZE(shown.get())));
  const char* data = PyBytes_AS_STRING(encoded.get());
  const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get()));
  // An embedded NUL would cut the path short at the system call, so it is refused.
  if (std::string_view(data, size).find('\0') != std::string_view::npos) {
    PyErr_SetString(PyExc_ValueError, "embedded null byte in the path");
    return false;
  }
  out.path.assign(data, size);
  return true;
}

// Called with positional args only and no keywords.
PyObject* new_instance(PyObject* type, PyObject* args) { return PyObject_Call(type, args, nullptr); }

bool convert_text_list(PyObject* arg, TextList& out) {
  frame::Ref items = frame::Ref::steal(items_of(arg));
  if (!items) return false;
  // Every item is checked to be a str before the tuple is kept, so later code can index it without
  // type checks.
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
  // present marks a mask that was actually given, telling it apart from the default one used for
  // None; its length is not compared with the corpus here.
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
