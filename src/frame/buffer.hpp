// A buffer of a Python object (numpy arrays, bytearray, memoryview), held
// for as long as this lives: while it is held the exporter cannot move or
// free its memory, so the kernels may read or fill it without the
// interpreter lock.
#pragma once

#include <Python.h>

#include <string_view>

#include "frame/error.hpp"

namespace vantomir::frame {

class HeldBuffer {
 public:
  HeldBuffer() = default;
  HeldBuffer(const HeldBuffer&) = delete;
  HeldBuffer& operator=(const HeldBuffer&) = delete;
  ~HeldBuffer() {
    if (held_) PyBuffer_Release(&view_);
  }

  // `flags` as for PyObject_GetBuffer; the interpreter's error when the
  // object offers no such buffer.
  Status acquire(PyObject* object, int flags) {
    if (PyObject_GetBuffer(object, &view_, flags) < 0) return Error::pending();
    held_ = true;
    return Ok{};
  }

  const Py_buffer& view() const { return view_; }
  // The element format in the struct module's notation ("B" when the
  // exporter names none).
  std::string_view format() const { return view_.format != nullptr ? view_.format : "B"; }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

}  // namespace vantomir::frame
