// The boundary between the interpreter and C++.  No C++ exception may cross
// a C API frame (the interpreter cannot pass one on; the process would end
// in std::terminate), so every entry of the frame runs its argument
// conversion and its body inside `guarded`, which turns what escapes into
// the pending Python exception:
//   std::bad_alloc, std::length_error   MemoryError
//   any other exception                 SystemError with its message
// The forced unwinding of a thread that the interpreter ends (a daemon
// thread waking up during finalisation) passes through untouched: it must
// reach the thread's start for the thread to die.
//
// `guarded` also gives the call its stop token (parallel/interrupt.hpp): on
// the main thread, long loops run the interpreter's signal handlers every
// ~50 ms, and when one raises (Ctrl-C: KeyboardInterrupt) the call's work
// stops, its result is dropped and that exception is raised instead.
#pragma once

#include <Python.h>

#include <cxxabi.h>

#include <type_traits>

#include "frame/ref.hpp"
#include "parallel/interrupt.hpp"

namespace vantomir::frame {

// Sets the Python exception for the C++ exception being handled; call only
// from inside a catch block.
void raise_current_cpp_exception() noexcept;

// The stop token of one call from the interpreter and the exception a
// signal handler raised during it, kept aside until the call ends so that
// the body's own use of the C API meets no pending exception.
class CallInterrupt {
 public:
  CallInterrupt() noexcept : scope_(token_, &check_signals, this) {}
  CallInterrupt(const CallInterrupt&) = delete;
  CallInterrupt& operator=(const CallInterrupt&) = delete;

  bool interrupted() const { return static_cast<bool>(value_) || static_cast<bool>(type_); }
  // Replaces any pending exception by the handler's.
  void raise_pending() {
    PyErr_Restore(type_.release(), value_.release(), traceback_.release());
  }

 private:
  static bool check_signals(void* self);

  parallel::StopToken token_;
  Ref type_, value_, traceback_;
  parallel::CallScope scope_;
};

// Runs `body`, which returns `failure` only with a Python exception set,
// and returns its result; or `failure` with the exception for what escaped
// it, or for an interruption.
template <class R, class Body>
R guarded(R failure, Body&& body) {
  CallInterrupt interrupt;
  try {
    R result = body();
    if (interrupt.interrupted()) [[unlikely]] {
      if constexpr (std::is_same_v<R, PyObject*>) Py_XDECREF(result);
      interrupt.raise_pending();
      return failure;
    }
    return result;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    raise_current_cpp_exception();
    if (interrupt.interrupted()) interrupt.raise_pending();
    return failure;
  }
}

}  // namespace vantomir::frame
