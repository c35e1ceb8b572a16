// Argument kinds of the search classes and their converters: a text, a list
// of texts and an optional mask of booleans.
#pragma once

#include <Python.h>

#include <string_view>

#include "frame/convert.hpp"
#include "frame/ref.hpp"
#include "frame/signature.hpp"
#include "search/bm25_queries.hpp"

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

bool convert_text(PyObject* arg, TextArg& out);
bool convert_text_list(PyObject* arg, TextList& out);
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
