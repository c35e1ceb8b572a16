// Dense vectors from Python: a sequence of numbers, or a sequence of such
// sequences, read into 32-bit floats laid out contiguously.
#pragma once

#include <Python.h>

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "frame/convert.hpp"
#include "frame/signature.hpp"

namespace vantomir::frame {

// Rows of floats in one block; rows may differ in length.
struct FloatRows {
  std::vector<float> values;
  std::vector<std::size_t> starts{0};  // row i is values[starts[i] .. starts[i + 1])

  std::size_t rows() const { return starts.size() - 1; }
  std::size_t length(std::size_t i) const { return starts[i + 1] - starts[i]; }
  std::span<const float> row(std::size_t i) const {
    return {values.data() + starts[i], length(i)};
  }
  // The common length of all rows, when they share one.
  std::optional<std::size_t> uniform_length() const;
};

struct FloatVector {
  std::vector<float> values;
};

// Rows or nothing (absent or None), without copying the rows.
struct OptionalFloatRows {
  bool present = false;
  FloatRows rows;
};

// Each reader returns false with a Python exception set.
bool read_float_vector(PyObject* object, std::vector<float>& out);
bool read_float_rows(PyObject* object, FloatRows& out);

template <>
struct Converter<FloatVector> {
  static bool convert(PyObject* arg, const Param&, FloatVector& out) {
    return read_float_vector(arg, out.values);
  }
};

template <>
struct Converter<FloatRows> {
  static bool convert(PyObject* arg, const Param&, FloatRows& out) {
    return read_float_rows(arg, out);
  }
};

template <>
struct Converter<OptionalFloatRows> {
  static bool convert(PyObject* arg, const Param&, OptionalFloatRows& out) {
    out.present = arg != nullptr && arg != Py_None;
    return !out.present || read_float_rows(arg, out.rows);
  }
};

}  // namespace vantomir::frame
