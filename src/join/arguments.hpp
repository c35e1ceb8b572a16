// The array arguments of MultiJoiner.add_array and their converters: texts,
// sparse vectors and dense vectors, each None or a sequence (never a str)
// with one item per element.  Converted whole before anything is
// registered, into the columns an array keeps.
#pragma once

#include <Python.h>

#include "frame/convert.hpp"
#include "frame/signature.hpp"
#include "join/join_array.hpp"

namespace vantomir::join {

template <class Column>
struct ColumnArg {
  bool given = false;
  Column column;
};

using TextsArg = ColumnArg<TextColumn>;
using SparseArg = ColumnArg<SparseColumn>;
using DenseArg = ColumnArg<DenseColumn>;

// Each reads a sequence that is not None; false with a Python exception set.
bool convert_texts(PyObject* arg, TextColumn& out);
bool convert_sparse(PyObject* arg, SparseColumn& out);
bool convert_dense(PyObject* arg, DenseColumn& out);

}  // namespace vantomir::join

namespace vantomir::frame {

template <class Column, bool (*Read)(PyObject*, Column&)>
struct ColumnConverter {
  static bool convert(PyObject* arg, const Param&, join::ColumnArg<Column>& out) {
    out.given = arg != nullptr && arg != Py_None;
    return !out.given || Read(arg, out.column);
  }
};

template <>
struct Converter<join::TextsArg> : ColumnConverter<join::TextColumn, &join::convert_texts> {};
template <>
struct Converter<join::SparseArg> : ColumnConverter<join::SparseColumn, &join::convert_sparse> {};
template <>
struct Converter<join::DenseArg> : ColumnConverter<join::DenseColumn, &join::convert_dense> {};

}  // namespace vantomir::frame
