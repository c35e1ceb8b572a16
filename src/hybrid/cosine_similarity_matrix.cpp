// cosine_similarity_matrix: every query embedding against every corpus
// embedding, as one flat row-major list.
#include <Python.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

#include "frame/error.hpp"
#include "frame/fixed_string.hpp"
#include "frame/float_rows.hpp"
#include "frame/function.hpp"
#include "frame/ref.hpp"
#include "hybrid/dense.hpp"
#include "hybrid/functions.hpp"
#include "parallel/pool.hpp"

namespace vantomir::hybrid {
namespace {

using frame::Error;
using frame::FloatRows;
using frame::Ref;
using frame::Result;

inline constexpr frame::FixedString kSignature{"cosine_similarity_matrix(a, b)"};
inline constexpr frame::FixedString kDoc{
    "Compute the dot product between two embedding matrices; on unit-length\n"
    "vectors this is their cosine similarity.\n"
    "\n"
    "a: query embeddings, shape (nq, dim).\n"
    "b: corpus embeddings, shape (nc, dim).\n"
    "\n"
    "Returns (flat, nq, nc): the row-major (nq, nc) matrix as a flat list of\n"
    "floats, and its two dimensions."};

std::vector<float> similarities(const FloatRows& a, const FloatRows& b) {
  const std::size_t nq = a.rows(), nc = b.rows();
  std::vector<float> out(nq * nc);
  const auto width_a = a.uniform_length();
  const auto width_b = b.uniform_length();
  if (width_a && width_b) {
    dot_matrix(a.values.data(), nq, *width_a, b.values.data(), nc, *width_b,
               std::min(*width_a, *width_b), out.data());
    return out;
  }
  // Rows of differing lengths: each pair over the shorter of its two rows.
  parallel::for_ranges(nq, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      for (std::size_t j = 0; j < nc; ++j) {
        out[i * nc + j] = dot(a.row(i).data(), b.row(j).data(), std::min(a.length(i), b.length(j)));
      }
    }
  });
  return out;
}

Result<Ref> cosine_similarity_matrix(FloatRows a, FloatRows b) {
  const std::size_t nq = a.rows(), nc = b.rows();
  if (nc != 0 && nq > std::numeric_limits<Py_ssize_t>::max() / nc) {
    return Error{frame::ErrorKind::memory_error, {}};
  }
  const std::vector<float> values = similarities(a, b);
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return Error::pending();
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyObject* item = PyFloat_FromDouble(values[i]);
    if (item == nullptr) return Error::pending();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  Ref rows = Ref::steal(PyLong_FromSize_t(nq));
  Ref columns = Ref::steal(PyLong_FromSize_t(nc));
  if (!rows || !columns) return Error::pending();
  Ref result = Ref::steal(PyTuple_Pack(3, list.get(), rows.get(), columns.get()));
  if (!result) return Error::pending();
  return result;
}

}  // namespace

PyMethodDef* cosine_similarity_matrix_function() {
  static constexpr auto doc = kSignature + "\n--\n\n" + kDoc;
  static PyMethodDef def = [] {
    PyMethodDef made = *frame::function_def<kSignature, &cosine_similarity_matrix>();
    made.ml_doc = doc.c_str();
    return made;
  }();
  return &def;
}

}  // namespace vantomir::hybrid
