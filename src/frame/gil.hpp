// Releasing the interpreter lock around a section of plain computation.
#pragma once

#include <Python.h>

namespace vantomir::frame {

// Releases the interpreter lock for its lifetime.  Nothing inside the scope
// may touch a Python object.
class ReleaseGil {
 public:
  ReleaseGil() : state_(PyEval_SaveThread()) {}
  ~ReleaseGil() { PyEval_RestoreThread(state_); }
  ReleaseGil(const ReleaseGil&) = delete;
  ReleaseGil& operator=(const ReleaseGil&) = delete;

 private:
  PyThreadState* state_;
};

}  // namespace vantomir::frame
