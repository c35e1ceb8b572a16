// Releasing the interpreter lock around a section of plain computation.
#pragma once

#include <Python.h>

#include <atomic>

namespace vantomir::frame {

namespace gil_detail {
// The thread state this thread gave up while inside a ReleaseGil, or null:
// lets the interruption check take the lock back for a moment.
inline thread_local PyThreadState* released = nullptr;

// Takes the lock back.  During finalisation the interpreter ends a daemon
// thread right there (pthread_exit, a forced unwinding): the references
// held by the C++ frames it unwinds are then left alone, since the thread
// no longer holds the lock to drop them.
void restore(PyThreadState* state);
}  // namespace gil_detail

// Releases the interpreter lock for its lifetime.  Nothing inside the scope
// may touch a Python object.
//
// The destructor may throw: taking the lock back may end the thread with a
// forced unwinding (see gil_detail::restore), which must pass through this
// destructor; an implicitly noexcept one would call std::terminate.
class ReleaseGil {
 public:
  ReleaseGil() : state_(PyEval_SaveThread()), outer_(gil_detail::released) {
    gil_detail::released = state_;
  }
  ~ReleaseGil() noexcept(false) {
    gil_detail::released = outer_;
    gil_detail::restore(state_);
  }
  ReleaseGil(const ReleaseGil&) = delete;
  ReleaseGil& operator=(const ReleaseGil&) = delete;

 private:
  PyThreadState* state_;
  PyThreadState* outer_;
};

// Runs `body` with the interpreter lock released.
template <class Body>
decltype(auto) without_gil(Body&& body) {
  const ReleaseGil unlocked;
  return body();
}

}  // namespace vantomir::frame
