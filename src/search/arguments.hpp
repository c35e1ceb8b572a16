// Argument kinds of the search classes and their converters: a text, a list
// of texts and an optional mask of booleans.
#pragma once

#include <Python.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "frame/convert.hpp"
#include "frame/error.hpp"
#include "frame/ref.hpp"
#include "frame/signature.hpp"
#include "search/bm25_queries.hpp"
#include "search/lexicon.hpp"

namespace vantomir::search {

// A str, viewed as UTF-8 in the object's own buffer.
struct TextArg {
  std::string_view text;
};

// A sequence of str (a str itself is refused), kept as a tuple of its items
// so that nothing the call does later can free them.
struct TextList {
  frame::Ref items;

  Py_ssize_t size() const { return PyTuple_GET_SIZE(items.get()); }
  PyObject* operator[](Py_ssize_t i) const { return PyTuple_GET_ITEM(items.get(), i); }
};

// 0, 1, 2 or "auto".
struct FuzzinessArg {
  Fuzziness value;
};

// The element type of a score array: float64 (None, the default) or
// float32, given as anything numpy.dtype() reads ("float32", numpy.float32,
// a dtype object).
struct ScoreDtype {
  bool single = false;
};

// A file system path: str, bytes or os.PathLike, in the file system's
// encoding.
struct PathArg {
  std::string path;     // for the system calls
  std::string display;  // UTF-8, for messages
};

bool convert_text(PyObject* arg, TextArg& out);
bool convert_path(PyObject* arg, PathArg& out);

// The instance of `type` that a class method builds: the class is called
// with `args` (a cheap construction) and the body then moves its value in.
PyObject* new_instance(PyObject* type, PyObject* args);
bool convert_fuzziness(PyObject* arg, std::string_view name, FuzzinessArg& out);
bool convert_score_dtype(PyObject* arg, std::string_view name, ScoreDtype& out);

// The queries of a list as UTF-8 views into the list's own strings.
frame::Result<std::vector<std::string_view>> query_texts(const TextList& queries);

// A new numpy array of `shape` and `dtype` ("int64", "float32", ...),
// allocated through numpy's Python interface (no compile-time dependency on
// numpy), and a writable view of its buffer.
struct ArrayView {
  frame::Ref array;
  Py_buffer view{};
  ArrayView() = default;
  ArrayView(const ArrayView&) = delete;
  ArrayView& operator=(const ArrayView&) = delete;
  ~ArrayView() {
    if (view.obj != nullptr) PyBuffer_Release(&view);
  }
  template <class T>
  T* data() const {
    return static_cast<T*>(view.buf);
  }
};
// `dtype` is a numpy dtype name whose items have `itemsize` bytes; with
// `zeroed`, every item is zero (numpy.zeros: large arrays come as untouched
// zero pages, which only the items written to cost anything).
bool new_array(std::initializer_list<Py_ssize_t> shape, const char* dtype, Py_ssize_t itemsize,
               ArrayView& out, bool zeroed = false);
bool convert_text_list(PyObject* arg, TextList& out);
// Hits as [(document index, score), ...].
frame::Result<frame::Ref> id_list(const std::vector<Ranked>& ranked);
bool convert_mask(PyObject* arg, Mask& out);

}  // namespace vantomir::search

namespace vantomir::frame {

template <>
struct Converter<search::TextArg> {
  static bool convert(PyObject* arg, const Param&, search::TextArg& out) {
    return search::convert_text(arg, out);
  }
};

template <>
struct Converter<search::TextList> {
  static bool convert(PyObject* arg, const Param&, search::TextList& out) {
    return search::convert_text_list(arg, out);
  }
};

template <>
struct Converter<search::PathArg> {
  static bool convert(PyObject* arg, const Param&, search::PathArg& out) {
    return search::convert_path(arg, out);
  }
};

// Absent: no fuzziness.
template <>
struct Converter<search::FuzzinessArg> {
  static constexpr Default::Kind default_kind = Default::Kind::number;
  static bool convert(PyObject* arg, const Param& param, search::FuzzinessArg& out) {
    out = search::FuzzinessArg{};
    if (arg == nullptr) return true;
    return search::convert_fuzziness(arg, param.name, out);
  }
};

// Absent or None: float64.
template <>
struct Converter<search::ScoreDtype> {
  static bool convert(PyObject* arg, const Param& param, search::ScoreDtype& out) {
    out = search::ScoreDtype{};
    if (arg == nullptr || arg == Py_None) return true;
    return search::convert_score_dtype(arg, param.name, out);
  }
};

// Absent or None: no mask.
template <>
struct Converter<search::Mask> {
  static bool convert(PyObject* arg, const Param&, search::Mask& out) {
    if (arg == nullptr || arg == Py_None) {
      out = search::Mask{};
      return true;
    }
    return search::convert_mask(arg, out);
  }
};

}  // namespace vantomir::frame
