// Argument kinds of HybridSearchIndex: the sort keys.
#pragma once

#include <Python.h>

#include <vector>

#include "filter/sort_keys.hpp"
#include "frame/convert.hpp"
#include "frame/signature.hpp"

namespace vantomir::hybrid {

// None, or a list of (attribute path, reverse) tuples.
struct SortKeysArg {
  std::vector<filter::SortKey> keys;
};

bool convert_sort_keys(PyObject* arg, SortKeysArg& out);

}  // namespace vantomir::hybrid

namespace vantomir::frame {

template <>
struct Converter<hybrid::SortKeysArg> {
  static bool convert(PyObject* arg, const Param&, hybrid::SortKeysArg& out) {
    out.keys.clear();
    if (arg == nullptr || arg == Py_None) return true;
    return hybrid::convert_sort_keys(arg, out);
  }
};

}  // namespace vantomir::frame
