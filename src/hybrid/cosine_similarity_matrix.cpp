// cosine_similarity_matrix: every query embedding against every corpus
// embedding, as one flat row-major list.
#include <Python.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "frame/buffer.hpp"
#include "frame/convert.hpp"
#include "frame/error.hpp"
#include "frame/fixed_string.hpp"
#include "frame/float_rows.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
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

// Joined with kDoc at 917 to form the function's docstring.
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

// The nq * nc dot products, row-major, into `out`.
void similarities_into(const FloatRows& a, const FloatRows& b, float* out) {
  const std::size_t nq = a.rows(), nc = b.rows();
  const auto width_a = a.uniform_length();
  const auto width_b = b.uniform_length();
  // When every row of each matrix has one length, a single dot_matrix call covers the whole grid
  // over the shorter width; widths 3 and 4 compare the first 3 values of each row.
  if (width_a && width_b) {
    dot_matrix(a.values.data(), nq, *width_a, b.values.data(), nc, *width_b,
               std::min(*width_a, *width_b), out);
    return;
  }
  // Rows of differing lengths: each pair over the shorter of its two rows.
  parallel::for_ranges(nq, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      for (std::size_t j = 0; j < nc; ++j) {
        // With nc = 5, the pair i = 2, j = 1 lands in cell 11.
        out[i * nc + j] = dot(a.row(i).data(), b.row(j).data(), std::min(a.length(i), b.length(j)));
      }
    }
  });
}

std::vector<float> similarities(const FloatRows& a, const FloatRows& b) {
  // Holds nq * nc cells; it is empty when either side has no rows.
  std::vector<float> out(a.rows() * b.rows());
  similarities_into(a, b, out.data());
  return out;
}

Result<Ref> cosine_similarity_matrix(FloatRows a, FloatRows b) {
  const std::size_t nq = a.rows(), nc = b.rows();
  // Checked by division so that the product itself cannot overflow; a list longer than
  // Py_ssize_t's maximum cannot be made.
  if (nc != 0 && nq > std::numeric_limits<Py_ssize_t>::max() / nc) {
    return Error{frame::ErrorKind::memory_error, {}};
  }
  const std::vector<float> values = similarities(a, b);
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return Error::pending();
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyObject* item = PyFloat_FromDouble(values[i]);
    // On failure the list's Ref drops the list together with the floats already stored; unfilled
    // slots are null, which list deallocation allows.
    if (item == nullptr) return Error::pending();
    // PyList_SET_ITEM takes over the new float's reference.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  Ref rows = Ref::steal(PyLong_FromSize_t(nq));
  Ref columns = Ref::steal(PyLong_FromSize_t(nc));
  if (!rows || !columns) return Error::pending();
  // PyTuple_Pack adds its own references; the three Refs release theirs on return.
  Ref result = Ref::steal(PyTuple_Pack(3, list.get(), rows.get(), columns.get()));
  if (!result) return Error::pending();
  return result;
}

// A two-dimensional C-contiguous buffer of float32 or float64 (a numpy
// array) read in one pass; false (no exception) for anything else, which is
// read as rows of numbers.
bool read_float_buffer(PyObject* object, FloatRows& out) {
  if (!PyObject_CheckBuffer(object)) return false;
  frame::HeldBuffer buffer;
  // The exception is cleared so that the row reader starts with no error pending.
  if (!buffer.acquire(object, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS | PyBUF_ND)) {
    PyErr_Clear();
    return false;
  }
  const Py_buffer& view = buffer.view();
  const std::string_view format = buffer.format();
  // Accepts one type code, alone or after '=', '<' or '@'; "<f" passes, while ">f" fails and the
  // array is read as rows of numbers instead.
  auto is = [&](char code) {
    return format.size() <= 2 && !format.empty() && format.back() == code &&
           (format.size() == 1 || format[0] == '=' || format[0] == '<' || format[0] == '@');
  };
  const bool f32 = is('f') && view.itemsize == 4;
  const bool f64 = is('d') && view.itemsize == 8;
  // Only two-dimensional arrays of 4-byte 'f' or 8-byte 'd' elements take this path.
  if (view.ndim != 2 || (!f32 && !f64)) return false;
  const auto rows = static_cast<std::size_t>(view.shape[0]);
  const auto width = static_cast<std::size_t>(view.shape[1]);
  out.values.resize(rows * width);
  if (f32) {
    // An empty array may hand over no memory at all (memcpy takes none).
    if (!out.values.empty()) std::memcpy(out.values.data(), view.buf, rows * width * sizeof(float));
  } else {
    const double* values = static_cast<const double*>(view.buf);
    // float64 values are narrowed to float32 one by one.
    for (std::size_t i = 0; i < rows * width; ++i) out.values[i] = static_cast<float>(values[i]);
  }
  out.starts.resize(rows + 1);
  // Offsets step by width and number one more than rows; 2 rows of width 3 give 0, 3, 6.
  for (std::size_t i = 0; i <= rows; ++i) out.starts[i] = i * width;
  return true;
}

frame::Status read_rows_argument(frame::Object object, const char* name, FloatRows& out) {
  // The buffer path comes first; otherwise the generic reader runs, and its error is rewrapped to
  // name the argument.
  if (read_float_buffer(object.ptr, out)) return frame::Ok{};
  if (!frame::read_float_rows(object.ptr, out)) {
    frame::rewrap_argument_error(name);
    return Error::pending();
  }
  return frame::Ok{};
}

// The matrix written into a caller's buffer of nq * nc C-contiguous
// float32 cells (a numpy array's memory), with no list on the way.
Result<Ref> cosine_similarity_into(frame::Object out, frame::Object a_object,
                                   frame::Object b_object) {
  FloatRows a;
  FloatRows b;
  VANTOMIR_TRY(read_rows_argument(a_object, "a", a));
  VANTOMIR_TRY(read_rows_argument(b_object, "b", b));
  const std::size_t nq = a.rows(), nc = b.rows();
  // The same overflow check as in cosine_similarity_matrix, made before `out` is inspected.
  if (nc != 0 && nq > std::numeric_limits<Py_ssize_t>::max() / nc) {
    return Error{frame::ErrorKind::memory_error, {}};
  }
  frame::HeldBuffer buffer;
  // Requires a writable buffer; a failed acquire passes its exception on.
  VANTOMIR_TRY(buffer.acquire(out.ptr, PyBUF_WRITABLE | PyBUF_FORMAT | PyBUF_C_CONTIGUOUS));
  const Py_buffer& view = buffer.view();
  const std::string_view format = buffer.format();
  // Only native or little-endian float32 formats are accepted, with the same prefixes as
  // read_float_buffer.
  const bool float32 = view.itemsize == sizeof(float) &&
                       (format == "f" || format == "=f" || format == "<f" || format == "@f");
  if (!float32) return Error::value("out: expected a buffer of float32 elements");
  // The byte length must hold exactly nq * nc floats; nq 2 and nc 3 need 24 bytes.
  if (static_cast<std::size_t>(view.len) / sizeof(float) != nq * nc) {
    return Error::value("out: expected a buffer of " + std::to_string(nq * nc) + " elements");
  }
  {
    // a and b are C++ copies, and the held buffer keeps out's memory in place, so the work can run
    // without the GIL.
    const frame::ReleaseGil unlocked;
    similarities_into(a, b, static_cast<float*>(view.buf));
  }
  // Returns None once `out` has been filled.
  return Ref::borrow(Py_None);
}

}  // namespace

PyMethodDef* cosine_similarity_into_function() {
  return frame::function_def<
      frame::FixedString("_cosine_similarity_into(out, a, b)"), &cosine_similarity_into,
      frame::FixedString("Fill `out` (float32, C-contiguous, len(a) * len(b) elements) with "
                         "cosine_similarity_matrix(a, b)'s values, row-major.")>();
}

PyMethodDef* cosine_similarity_matrix_function() {
  // The "--" line after the signature lets CPython read the first line as the text signature.
  static constexpr auto doc = kSignature + "\n--\n\n" + kDoc;
  // Built once, as a copy of function_def's entry with its own docstring; being static, the
  // returned pointer stays valid.
  static PyMethodDef def = [] {
    PyMethodDef made = *frame::function_def<kSignature, &cosine_similarity_matrix>();
    made.ml_doc = doc.c_str();
    return made;
  }();
  return &def;
}

}  // namespace vantomir::hybrid
